#pragma once
// Writes every Qt log message of the process to a file while it lives, one line each (local
// time, the level in brackets, the message), and passes it on to the handler it replaced: a
// test-side log file for checking what the console's code logs.
//
// Header-only, Qt Core only. Threading: create and destroy on the main thread; messages may
// come from any thread (the file is written under a mutex). One capture at a time.

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QtGlobal>

namespace coffrel::test {

class LogCapture {
public:
    explicit LogCapture(const QString& path) : m_file(path) {
        m_open = m_file.open(QIODevice::WriteOnly | QIODevice::Append);
        QMutexLocker lock(&mutex());
        current() = this;
        m_previous = qInstallMessageHandler(&LogCapture::handle);
    }

    ~LogCapture() {
        qInstallMessageHandler(m_previous);
        QMutexLocker lock(&mutex());
        current() = nullptr;
    }

    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    bool isOpen() const { return m_open; }
    QString path() const { return m_file.fileName(); }

    // Everything written so far.
    QByteArray contents() const {
        QMutexLocker lock(&mutex());
        QFile file(m_file.fileName());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private:
    static QMutex& mutex() {
        static QMutex m;
        return m;
    }
    static LogCapture*& current() {
        static LogCapture* capture = nullptr;
        return capture;
    }

    static const char* level(QtMsgType type) {
        switch (type) {
            case QtDebugMsg:
                return "DEBUG";
            case QtInfoMsg:
                return "INFO";
            case QtWarningMsg:
                return "WARN";
            case QtCriticalMsg:
                return "ERROR";
            case QtFatalMsg:
                return "FATAL";
        }
        return "LOG";
    }

    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text) {
        QtMessageHandler previous = nullptr;
        {
            QMutexLocker lock(&mutex());
            LogCapture* capture = current();
            if (capture) {
                previous = capture->m_previous;
                if (capture->m_open) {
                    const QString line = QDateTime::currentDateTime().toString(Qt::ISODate) +
                                         QLatin1String(" [") + QLatin1String(level(type)) +
                                         QLatin1String("] ") + text + QLatin1Char('\n');
                    capture->m_file.write(line.toUtf8());
                    capture->m_file.flush();
                }
            }
        }
        if (previous) {
            previous(type, context, text);
        }
    }

    QFile m_file;
    bool m_open = false;
    QtMessageHandler m_previous = nullptr;
};

}  // namespace coffrel::test
