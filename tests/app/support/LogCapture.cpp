/*
 * Records Qt log messages while a capture object lives, passing each on to an optional callback
 * and then to the handler installed before. The state is shared by the whole process, so
 * constructing another capture clears the lines gathered so far.
 */
#include "tests/app/support/LogCapture.h"

#include <mutex>

namespace coffrel::test {
namespace {

struct CaptureState {
    std::mutex mutex;
    std::vector<LogCapture::Line> lines;
    LogCapture::Forward forward;
    QtMessageHandler previous = nullptr;
};

// Never destroyed: a handler that chained to this one may still call it while the process
// ends.
CaptureState& capture() {
    static CaptureState* state = new CaptureState;
    return *state;
}

}  // namespace

LogCapture::LogCapture(Forward forward) {
    std::lock_guard lock(capture().mutex);
    capture().lines.clear();
    capture().forward = std::move(forward);
    // The lock is still held here, so a message from another thread waits until the previous
    // handler is stored.
    capture().previous = qInstallMessageHandler(&LogCapture::handler);
}

LogCapture::~LogCapture() {
    std::lock_guard lock(capture().mutex);
    qInstallMessageHandler(capture().previous);
    capture().forward = nullptr;
}

void LogCapture::handler(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    QtMessageHandler previous = nullptr;
    Forward forward;
    {
        // Copies are taken under the lock and called after its release: a callback that reads
        // lines() would otherwise deadlock on this mutex.
        std::lock_guard lock(capture().mutex);
        capture().lines.push_back(Line{type, text});
        previous = capture().previous;
        forward = capture().forward;
    }
    if (forward) {
        forward(type, text);
    }
    if (previous != nullptr) {
        previous(type, context, text);
    }
}

std::vector<LogCapture::Line> LogCapture::lines() const {
    std::lock_guard lock(capture().mutex);
    return capture().lines;
}

QStringList LogCapture::texts() const {
    QStringList out;
    for (const Line& line : lines()) {
        out << line.text;
    }
    return out;
}

// Counts messages, not occurrences: a line holding the fragment twice adds one.
int LogCapture::count(const QString& fragment) const {
    int n = 0;
    for (const Line& line : lines()) {
        n += line.text.contains(fragment) ? 1 : 0;
    }
    return n;
}

QByteArray LogCapture::contents() const {
    QByteArray out;
    for (const Line& line : lines()) {
        out += line.text.toUtf8();
        out += '\n';
    }
    return out;
}

}  // namespace coffrel::test
