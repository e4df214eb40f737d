#pragma once
// Shared fixture of the realtime client tests: one realtime stand-in, one client, and a record of
// everything the client signals.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "common/Notification.h"
#include "core/api/realtime/SoketiClient.h"
#include "tests/support/Standin.h"

namespace vesta::test {

// What one client signalled, in order.
struct ClientRecord {
    QList<Notification> errors;
    QList<Notification> warnings;
    QList<SoketiConnectionState> states;
    QStringList socket_ids;
    QList<int> activity_timeouts;
    int disconnected = 0;
    QStringList subscribed;
    QList<SoketiEvent> events;
    // The armed reconnect delay seen right after each loss (-1: none armed).
    QList<int> reconnect_delays;

    QList<int> ErrorCodes() const {
        QList<int> codes;
        for (const Notification& n : errors) {
            codes.append(n.Code());
        }
        return codes;
    }
};

// Spins the event loop until `done` holds; false when it still does not after `ms`
// (a safety net against hangs, not a timing check).
inline bool WaitUntil(const std::function<bool()>& done, int ms = 20000) {
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

class RealtimeFixture : public coffrel::test::StandinTest {
protected:
    static constexpr const char* kAppKey = "app-key";
    static constexpr const char* kAppSecret = "app-secret";

    // Starts the stand-in (with --tls when asked) and reads its WebSocket ports.
    bool StartServer(const QStringList& args = {}) {
        server_ = startStandin("realtime", args);
        if (server_ == nullptr) {
            return false;
        }
        const QJsonObject info = server_->control("GET", "/__control/realtime").json().toObject();
        ws_port_ = info.value("ws_port").toInt();
        wss_port_ = info.value("wss_port").toInt();
        cert_path_ = info.value("cert").toString();
        return ws_port_ > 0;
    }

    QUrl WsUrl(const QString& path = {}) const {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(ws_port_).arg(path));
    }
    QUrl WssUrl() const { return QUrl(QStringLiteral("https://127.0.0.1:%1").arg(wss_port_)); }

    // A new client wired to a fresh `record_` (the previous client is destroyed first).
    SoketiClient* MakeClient() {
        client_.reset();
        record_ = {};
        client_ = std::make_unique<SoketiClient>();
        SoketiClient* c = client_.get();
        QObject::connect(c, &ActiveNotify::ErrorOccurred,
                         [this](const Notification& n) { record_.errors.append(n); });
        QObject::connect(c, &ActiveNotify::WarningOccurred,
                         [this](const Notification& n) { record_.warnings.append(n); });
        QObject::connect(c, &SoketiClient::ConnectionStateChanged,
                         [this](SoketiConnectionState s) { record_.states.append(s); });
        QObject::connect(c, &SoketiClient::Connected, [this](const QString& id, int timeout) {
            record_.socket_ids.append(id);
            record_.activity_timeouts.append(timeout);
        });
        QObject::connect(c, &SoketiClient::Disconnected, [this] { ++record_.disconnected; });
        // Queued: runs once the loss has been handled and the next attempt scheduled.
        QObject::connect(
            c, &SoketiClient::Disconnected, c,
            [this] {
                QTimer* timer = ReconnectTimer();
                record_.reconnect_delays.append(
                    timer != nullptr && timer->isActive() ? timer->interval() : -1);
            },
            Qt::QueuedConnection);
        QObject::connect(c, &SoketiClient::Subscribed,
                         [this](const QString& channel) { record_.subscribed.append(channel); });
        QObject::connect(c, &SoketiClient::EventReceived,
                         [this](const SoketiEvent& e) { record_.events.append(e); });
        return c;
    }

    QTimer* ReconnectTimer() const {
        return client_ ? client_->findChild<QTimer*>(QStringLiteral("reconnectTimer")) : nullptr;
    }

    // Lets the armed reconnect happen now instead of after its delay.
    void FastForward() {
        QTimer* timer = ReconnectTimer();
        ASSERT_NE(timer, nullptr);
        ASSERT_TRUE(timer->isActive());
        timer->start(0);
    }

    // Configures, starts and waits for the server's confirmation.
    void ConnectClient(SoketiClient* c, const QUrl& url) {
        c->Configure(url, kAppKey);
        c->Start();
        const qsizetype before = record_.socket_ids.size();
        ASSERT_TRUE(WaitUntil([&] { return record_.socket_ids.size() > before; }))
            << "errors: " << record_.errors.size();
    }

    // Entries of the stand-in's log of one kind.
    QJsonArray Logged(const QString& kind) {
        QJsonArray out;
        for (const QJsonValue& entry : server_->requests()) {
            if (entry.toObject().value("kind").toString() == kind) {
                out.append(entry);
            }
        }
        return out;
    }
    // Text frames the server received, parsed.
    QList<QJsonObject> ReceivedMessages() {
        QList<QJsonObject> out;
        for (const QJsonValue& entry : Logged("ws-frame")) {
            const QJsonObject frame = entry.toObject();
            if (frame.value("opcode").toInt() == 1) {
                out.append(frame.value("json").toObject());
            }
        }
        return out;
    }
    QList<QJsonObject> ReceivedEvents(const QString& event) {
        QList<QJsonObject> out;
        for (const QJsonObject& m : ReceivedMessages()) {
            if (m.value("event").toString() == event) {
                out.append(m);
            }
        }
        return out;
    }

    bool Send(const QJsonArray& steps) {
        return server_->control("POST", "/__control/realtime/send", QJsonObject{{"steps", steps}})
                   .status == 200;
    }

    void TearDown() override {
        client_.reset();
        StandinTest::TearDown();
    }

    coffrel::test::Standin* server_ = nullptr;
    int ws_port_ = 0;
    int wss_port_ = 0;
    QString cert_path_;
    std::unique_ptr<SoketiClient> client_;
    ClientRecord record_;
};

inline QString Compact(const QJsonObject& o) {
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

}  // namespace vesta::test
