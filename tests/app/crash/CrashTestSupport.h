#pragma once
// Fixture of the crash-reporting tests: a collector stand-in with a fresh project key, a
// cache folder, captured log lines and, at the end of every test, a search of everything
// the layer left behind for the key.

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QtGlobal>

#include <gtest/gtest.h>

#include <memory>

#include "tests/app/support/LogCapture.h"
#include "tests/support/Standin.h"

namespace coffrel::test {

// A LogCapture forward that makes each message a crash-report breadcrumb of category "qt", as
// the program's message handler does.
LogCapture::Forward forwardAsBreadcrumbs();

class CrashReportTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A collector on a free port; the DSN seam points at it. Safe to call again after
    // stopCollector (a new port, the same key).
    bool startCollector();
    void stopCollector();
    // initSentry("1.1.4", isTest, <cache>/sentry).
    void init(bool isTest = true);

    QString dsn() const;
    QString sentryDir() const;  // the cache folder handed to initSentry
    QString outboxDir() const;
    QStringList outboxFiles() const;

    // Records of the collector (kind "envelope"), and their event payloads and log lines.
    QJsonArray envelopes();
    QJsonArray events();
    QJsonArray logLines();  // the "items" of every "log" payload, in arrival order
    // Polls the collector until `count` events arrived; false after timeoutMs.
    bool waitForEvents(int count, int timeoutMs = 20000);
    const QJsonObject onlyEvent();
    // The raw JSON text of `key`'s value in the body of the request that carried the event,
    // as the client wrote it: "3e+09" and "42" tell a double from an integer to any reader.
    QString wireToken(const QString& eventId, const QString& key);
    // Outbox files whose content holds fragment.
    int outboxFilesWith(
        const QString& fragment) const;  // the one event received; a failure when there are others

    QString key_;
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<Standin> collector_;
    std::unique_ptr<LogCapture> logs_;
    QJsonArray receivedBefore_;  // requests of collectors stopped during the test

private:
    void checkKeyStaysInItsPlaces();
};

}  // namespace coffrel::test
