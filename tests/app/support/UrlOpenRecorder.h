#pragma once
// Records what the program asks the desktop to open, instead of letting it start anything.
//
// While it lives, QDesktopServices::openUrl (and QML's Qt.openUrlExternally) of a "file",
// "http" or "https" address lands here: where a browser is installed, xdg-open would
// otherwise start it. Create one in every test program that can open a folder or an address.
// Threading: main thread; create it after the application object.

#include <QList>
#include <QObject>
#include <QUrl>

namespace coffrel::test {

class UrlOpenRecorder : public QObject {
    Q_OBJECT

public:
    explicit UrlOpenRecorder(QObject* parent = nullptr);
    ~UrlOpenRecorder() override;

    const QList<QUrl>& opened() const { return m_opened; }
    void clear() { m_opened.clear(); }

public slots:
    void openUrl(const QUrl& url);

private:
    QList<QUrl> m_opened;
};

}  // namespace coffrel::test
