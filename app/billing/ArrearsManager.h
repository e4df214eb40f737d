#pragma once
// ArrearsManager: the QML context object "ArrearsManager". Asks the service's API server for
// the signed-in account's billing overview (in arrears, paused, balance) and hands the reply's
// "data" object to QML unchanged.
//
// Ownership: created once by start-up (parent: the application); owns its network access
// manager and, until they finish, the replies of its requests. Threading: GUI thread only;
// getArrearsOverview returns at once and its result arrives as exactly one of the two signals.
// Every call makes its own request and is answered on its own, so two calls give two results.
// Errors: arrearsOverviewFetchFailed with a user text (context "ArrearsManager"), Qt's error
// text for a network or HTTP failure, or the server's own text. Nothing is retried. The token
// is sent in the "token" header and never logged.

#include <QObject>
#include <QString>
#include <QVariantMap>

class QNetworkAccessManager;
class QNetworkReply;

class ArrearsManager : public QObject {
    Q_OBJECT

public:
    // Path of the overview endpoint below the active profile's API address.
    static constexpr char kOverviewPath[] = "/api/user/arrears/overview";
    // Transfer timeout of one request.
    static constexpr int kTimeoutMs = 15000;

    explicit ArrearsManager(QObject* parent = nullptr);

    // Starts one fetch with the user's access token. An empty token fails at once with
    // "Token is required" and sends nothing.
    Q_INVOKABLE void getArrearsOverview(const QString& token);

signals:
    // The reply's "data" object as a map; empty when "data" is missing or not an object.
    void arrearsOverviewFetched(const QVariantMap& result);
    void arrearsOverviewFetchFailed(const QString& error);

private:
    void onReply(QNetworkReply* reply);

    QNetworkAccessManager* networkManager = nullptr;
};
