#include "tests/support/Standin.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonDocument>
#include <QNetworkProxy>
#include <QProcessEnvironment>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrlQuery>

#include <csignal>
#include <utility>

#include <sys/prctl.h>

namespace coffrel::test {
namespace {

constexpr int kRequestTimeoutMs = 60000;

// A variable that holds only blanks counts as unset, because the value is trimmed before the test.
QString envOr(const char* name, const QString& fallback) {
    const QString value = qEnvironmentVariable(name).trimmed();
    return value.isEmpty() ? fallback : value;
}

// Decodes a chunked body; stops at the last complete chunk.
QByteArray dechunk(const QByteArray& data) {
    QByteArray out;
    qsizetype pos = 0;
    while (true) {
        const qsizetype end = data.indexOf("\r\n", pos);
        if (end < 0) {
            return out;
        }
        bool ok = false;
        // Chunk sizes are hexadecimal and may carry an extension after a semicolon: "1A;x=1" gives
        // 26.
        const qsizetype size =
            data.mid(pos, end - pos).split(';').front().trimmed().toLongLong(&ok, 16);
        if (!ok || size == 0) {
            return out;
        }
        // For "5\r\nhello\r\n0\r\n\r\n" the size line ends at 1, the data starts at 3 and the next
        // size line is at 3 + 5 + 2 = 10, where size 0 ends the loop.
        const qsizetype start = end + 2;
        // mid() returns what is there when the reply was cut, so a partial last chunk still
        // reaches the caller.
        out += data.mid(start, size);
        if (data.size() < start + size + 2) {
            return out;
        }
        pos = start + size + 2;
    }
}

QByteArray compact(const QJsonValue& value) {
    if (value.isObject()) {
        return QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    }
    if (value.isArray()) {
        return QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    }
    // Scalars: wrap in an array and cut the brackets off.
    const QByteArray text = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    // The number 5 was written as "[5]"; without its first and last character it is "5".
    return text.mid(1, text.size() - 2);
}

}  // namespace

// An empty body is a parse error too and gives Undefined, on which toObject() yields an empty
// object, so callers can chain without a check.
QJsonValue Standin::Reply::json() const {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError) {
        return QJsonValue::Undefined;
    }
    if (doc.isArray()) {
        return doc.array();
    }
    return doc.object();
}

Standin::Standin(QString service, QStringList extraArgs, QString stateDir)
    : service_(std::move(service)),
      extraArgs_(std::move(extraArgs)),
      stateDir_(std::move(stateDir)) {}

// Stopping here, before the members are destroyed, ends the process before tempDir_ removes the
// folder it writes to.
Standin::~Standin() {
    stop();
}

bool Standin::start(int timeoutMs) {
    if (isRunning()) {
        return true;
    }
    error_.clear();
    if (stateDir_.isEmpty()) {
        tempDir_ =
            std::make_unique<QTemporaryDir>(QDir::tempPath() + "/standin-" + service_ + "-XXXXXX");
        if (!tempDir_->isValid()) {
            error_ = "cannot create a state folder: " + tempDir_->errorString();
            return false;
        }
        // From here on stateDir_ is set, so the next start() skips this branch and reuses the same
        // folder.
        stateDir_ = tempDir_->path();
    }
    if (!QDir().mkpath(stateDir_)) {
        error_ = "cannot create the state folder " + stateDir_;
        return false;
    }
    const QString python = envOr("COFFREL_PYTHON", "/usr/bin/python3");
    const QString dir = envOr("COFFREL_STANDINS_DIR", QStringLiteral(COFFREL_STANDINS_DEFAULT_DIR));
    const QString script = QDir(dir).filePath(service_ + "_standin.py");
    if (!QFileInfo::exists(script)) {
        error_ = "no stand-in script " + script;
        return false;
    }

    process_ = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PYTHONDONTWRITEBYTECODE", "1");
    process_->setProcessEnvironment(env);
    // Appending keeps the messages of earlier runs in this folder, so the log quoted in the error
    // below can contain them as well.
    process_->setStandardErrorFile(QDir(stateDir_).filePath("stderr.log"), QIODevice::Append);
    // The stand-in ends with the test program, even when that one is killed.
    process_->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    // With port 0 the system picks a free port, which is why the number has to be read back from
    // the process's output.
    process_->start(python, QStringList{script, "--port", "0", "--state", stateDir_} + extraArgs_);
    if (!process_->waitForStarted(timeoutMs)) {
        error_ = "cannot run " + python + ": " + process_->errorString();
        process_.reset();
        return false;
    }

    QElapsedTimer timer;
    timer.start();
    QByteArray line;
    // Waiting in slices of 100 ms lets the loop notice an exited process or the timeout. This
    // timer starts after waitForStarted(), which has its own timeoutMs.
    while (!process_->canReadLine() && process_->state() == QProcess::Running &&
           timer.elapsed() < timeoutMs) {
        process_->waitForReadyRead(100);
    }
    if (process_->canReadLine()) {
        line = process_->readLine().trimmed();
    }
    const QList<QByteArray> parts = line.split(' ');
    bool ok = false;
    const uint port = parts.size() == 3 ? parts[2].toUInt(&ok) : 0;
    // For the service "sso", "READY sso 40123" passes. A timeout or an early exit leaves the line
    // empty; that splits into one part and fails here too.
    if (parts.size() != 3 || parts[0] != "READY" || parts[1] != service_.toUtf8() || !ok ||
        port == 0 || port > 65535) {
        QFile log(QDir(stateDir_).filePath("stderr.log"));
        log.open(QIODevice::ReadOnly);
        error_ = QString("%1 did not become ready (line \"%2\"): %3")
                     .arg(service_, QString::fromUtf8(line), QString::fromUtf8(log.readAll()));
        // stop() clears the process and the port but not error_, so the message built above stays
        // for the caller.
        stop();
        return false;
    }
    port_ = static_cast<quint16>(port);
    return true;
}

// Can block for about ten seconds, five after each signal. Calling it again, or before any start,
// does nothing more than set the port to 0.
void Standin::stop() {
    if (process_) {
        if (process_->state() != QProcess::NotRunning) {
            process_->terminate();
            if (!process_->waitForFinished(5000)) {
                process_->kill();
                process_->waitForFinished(5000);
            }
        }
        process_.reset();
    }
    port_ = 0;
}

void Standin::kill() {
    if (process_) {
        if (process_->state() != QProcess::NotRunning) {
            process_->kill();
            process_->waitForFinished(5000);
        }
        process_.reset();
    }
    port_ = 0;
}

bool Standin::isRunning() const {
    return process_ && process_->state() == QProcess::Running;
}

QUrl Standin::url(const QString& path) const {
    QUrl url;
    url.setScheme("http");
    url.setHost("127.0.0.1");
    url.setPort(port_);
    if (!path.isEmpty()) {
        // setPath() would encode a question mark as part of the path, so the query is split off:
        // "/v1/x?a=1" becomes path "/v1/x" and query "a=1".
        const qsizetype q = path.indexOf('?');
        url.setPath(q < 0 ? path : path.left(q));
        if (q >= 0) {
            url.setQuery(path.mid(q + 1));
        }
    }
    return url;
}

std::string Standin::httpBase() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

Standin::Reply Standin::request(const QByteArray& method, const QString& path,
                                const QByteArray& body,
                                const QList<QPair<QByteArray, QByteArray>>& headers) {
    Reply reply;
    if (port_ == 0) {
        error_ = service_ + " is not running";
        return reply;
    }
    QTcpSocket socket;
    // Without this, a proxy set for the application could be used for the loopback connection.
    socket.setProxy(QNetworkProxy::NoProxy);
    socket.connectToHost(QHostAddress(QHostAddress::LocalHost), port_);
    if (!socket.waitForConnected(5000)) {
        error_ = "cannot connect to " + service_ + ": " + socket.errorString();
        return reply;
    }
    // "Connection: close" matters: the read loop below takes the closing of the connection as the
    // end of the reply and would otherwise wait until its time limit.
    QByteArray head =
        method + ' ' + path.toUtf8() + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port_) +
        "\r\nConnection: close\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n";
    for (const auto& [name, value] : headers) {
        head += name + ": " + value + "\r\n";
    }
    socket.write(head + "\r\n" + body);

    QByteArray data;
    QElapsedTimer timer;
    timer.start();
    while (socket.state() == QAbstractSocket::ConnectedState &&
           timer.elapsed() < kRequestTimeoutMs) {
        socket.waitForReadyRead(200);
        data += socket.readAll();
    }
    // Picks up bytes still buffered when the connection closed, after the loop's last read.
    data += socket.readAll();

    const qsizetype split = data.indexOf("\r\n\r\n");
    if (split < 0) {
        error_ = "no reply from " + service_ + " for " + path;
        return reply;
    }
    // Splitting at the line feed leaves a carriage return on each line, which the trimmed() calls
    // below remove.
    const QList<QByteArray> lines = data.left(split).split('\n');
    const QList<QByteArray> status = lines.front().trimmed().split(' ');
    // "HTTP/1.1 200 OK" gives 200; a status that is missing or not a number gives 0, the same as
    // no reply.
    reply.status = status.size() >= 2 ? status[1].toInt() : 0;
    bool chunked = false;
    qsizetype length = -1;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        const QByteArray name = lines[i].left(colon).trimmed().toLower();
        const QByteArray value = lines[i].mid(colon + 1).trimmed();
        if (name == "transfer-encoding" && value.toLower() == "chunked") {
            chunked = true;
        } else if (name == "content-length") {
            length = value.toLongLong();
        }
    }
    const QByteArray rest = data.mid(split + 4);
    // Chunked framing wins over a declared length, and with neither the body runs to the close. A
    // body shorter than its declared length is returned as it came, without an error.
    reply.body = chunked ? dechunk(rest) : (length >= 0 ? rest.left(length) : rest);
    return reply;
}

Standin::Reply Standin::control(const QByteArray& method, const QString& path,
                                const QJsonValue& body) {
    // Undefined means no body at all, while a JSON null is sent as the text "null".
    const QByteArray payload = body.isUndefined() ? QByteArray() : compact(body);
    Reply reply = request(method, path, payload, {{"Content-Type", "application/json"}});
    if (reply.status != 200) {
        error_ = QString("%1 %2 on %3 answered %4: %5")
                     .arg(QString::fromUtf8(method), path, service_)
                     .arg(reply.status)
                     .arg(QString::fromUtf8(reply.body));
    }
    return reply;
}

bool Standin::script(const QJsonObject& rule) {
    return control("POST", "/__control/script", rule).status == 200;
}

bool Standin::scriptReply(const QString& path, int status, const QJsonValue& json) {
    return script({{"path", path}, {"reply", QJsonObject{{"status", status}, {"json", json}}}});
}

bool Standin::scriptFault(const QString& path, const QString& fault, QJsonObject options) {
    // options is a copy, so the caller's object stays unchanged; a "path" or "fault" already in it
    // is replaced by the arguments.
    options.insert("path", path);
    options.insert("fault", fault);
    return script(options);
}

bool Standin::scriptDelay(const QString& path, double seconds) {
    return script({{"path", path}, {"delay", seconds}});
}

bool Standin::clearScript() {
    return control("DELETE", "/__control/script").status == 200;
}

bool Standin::reset() {
    // When clearing the rules fails, the log is not touched and error_ describes that first
    // failure.
    return clearScript() && clearRequests();
}

QJsonArray Standin::requests(const QString& path) {
    QString target = "/__control/requests";
    if (!path.isEmpty()) {
        QUrlQuery query;
        query.addQueryItem("path", path);
        target += '?' + query.toString(QUrl::FullyEncoded);
    }
    const Reply reply = control("GET", target);
    // A failed call also ends here as an empty array, so an empty result alone does not prove that
    // nothing was logged.
    return reply.json().toObject().value("requests").toArray();
}

bool Standin::clearRequests() {
    return control("DELETE", "/__control/requests").status == 200;
}

QJsonObject Standin::state() {
    return control("GET", "/__control/state").json().toObject();
}

bool Standin::setState(const QJsonObject& state) {
    return control("PUT", "/__control/state", state).status == 200;
}

// Listening on port 0 makes the system assign a port; if listening fails, serverPort() returns 0.
quint16 UnusedPort() {
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();  // closed again when the server goes
}

Standin* StandinTest::startStandin(const QString& service, const QStringList& extraArgs,
                                   const QString& stateDir) {
    auto standin = std::make_unique<Standin>(service, extraArgs, stateDir);
    if (!standin->start()) {
        ADD_FAILURE() << "stand-in " << service.toStdString()
                      << " did not start: " << standin->errorString().toStdString();
        return nullptr;
    }
    standins_.push_back(std::move(standin));
    return standins_.back().get();
}

void StandinTest::TearDown() {
    standins_.clear();
}

}  // namespace coffrel::test
