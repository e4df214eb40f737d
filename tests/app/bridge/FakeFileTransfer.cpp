/*
 * Stands in for the transfer library's FileTransfer so that a test can script a send by hand
 * instead of running a real one. SendFile wraps its arguments in a FakeSend, publishes it in a
 * process-wide queue and blocks in run(); the test takes that same object with FakeSends::next(),
 * fires the callbacks it wants and ends the wait with finish() or a cancel. A send's result and
 * flags are guarded by its own mutex, while the queue and the count of live transfers share the
 * registry's. Reporting an outcome and returning from SendFile are separate steps, so a test can
 * hold a transfer between the two.
 */
#include "FakeFileTransfer.h"

#include <chrono>
#include <deque>
#include <functional>
#include <thread>

namespace coffrel::test {

namespace {

std::mutex& registryMutex() {
    static std::mutex mutex;
    return mutex;
}
std::condition_variable& registryChanged() {
    static std::condition_variable changed;
    return changed;
}
// Guarded by registryMutex().
std::deque<std::shared_ptr<FakeSend>>& pendingSends() {
    static std::deque<std::shared_ptr<FakeSend>> sends;
    return sends;
}
// Live FileTransfer objects, not sends; guarded by registryMutex() too.
int g_alive = 0;

void publish(const std::shared_ptr<FakeSend>& send) {
    std::lock_guard lock(registryMutex());
    pendingSends().push_back(send);
    registryChanged().notify_all();
}

}  // namespace

FakeSend::FakeSend(vesta::transfer::Config config, std::string path,
                   vesta::transfer::Callbacks callbacks)
    : config_(std::move(config)), path_(std::move(path)), callbacks_(std::move(callbacks)) {}

// Callbacks arrive on a thread that is neither the test's nor the one blocked in run(). The join
// makes the call synchronous, so a callback that waits for the calling thread deadlocks.
void FakeSend::callOnThread(const std::function<void()>& call) {
    std::thread(call).join();
}

void FakeSend::code(const std::string& code) {
    {
        // Kept for cancel(), whose result carries the code. The lock ends before the callback
        // runs, so the callback may itself cancel this send.
        std::lock_guard lock(mutex_);
        code_ = code;
    }
    if (callbacks_.onCode) {
        callOnThread([&] { callbacks_.onCode(code); });
    }
}

void FakeSend::stage(vesta::transfer::Stage stage) {
    if (callbacks_.onStage) {
        callOnThread([&] { callbacks_.onStage(stage); });
    }
}

void FakeSend::progress(std::uint64_t done, std::uint64_t total) {
    if (callbacks_.onProgress) {
        callOnThread([&] { callbacks_.onProgress(done, total); });
    }
}

// Leaves result_ alone: run() keeps blocking until finish() or cancel().
void FakeSend::outcome(const vesta::transfer::Result& result) {
    if (callbacks_.onOutcome) {
        callOnThread([&] { callbacks_.onOutcome(result); });
    }
}

void FakeSend::finish(vesta::transfer::Result result) {
    std::lock_guard lock(mutex_);
    // The first result wins: after a successful finish(), a late cancel() sets cancelled_ but
    // run() still returns the success.
    if (!result_) {
        result_ = std::move(result);
    }
    changed_.notify_all();
}

void FakeSend::cancel() {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    if (!result_) {
        vesta::transfer::Result cancelled;
        cancelled.error = kCancelledText;
        cancelled.code = code_;
        result_ = std::move(cancelled);
    }
    changed_.notify_all();
}

bool FakeSend::cancelled() {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

bool FakeSend::waitReturned(int timeoutMs) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return returned_; });
}

vesta::transfer::Result FakeSend::run() {
    std::unique_lock lock(mutex_);
    // Bounded: a test that forgets to finish a send still ends.
    if (!changed_.wait_for(lock, std::chrono::minutes(2), [&] { return result_.has_value(); })) {
        vesta::transfer::Result timedOut;
        timedOut.error = "fake transfer never finished";
        result_ = timedOut;
    }
    // Set just before run() returns, so waitReturned() can wake slightly ahead of SendFile's
    // caller.
    returned_ = true;
    changed_.notify_all();
    return *result_;
}

// Hands out sends in the order they were published, each one once; null when none comes in time.
std::shared_ptr<FakeSend> FakeSends::next(int timeoutMs) {
    std::unique_lock lock(registryMutex());
    if (!registryChanged().wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                    [] { return !pendingSends().empty(); })) {
        return nullptr;
    }
    auto send = pendingSends().front();
    pendingSends().pop_front();
    return send;
}

int FakeSends::pending() {
    std::lock_guard lock(registryMutex());
    return static_cast<int>(pendingSends().size());
}

int FakeSends::alive() {
    std::lock_guard lock(registryMutex());
    return g_alive;
}

// Forgets sends nobody took, but does not end them: their run() still waits for a cancel or its
// time limit.
void FakeSends::reset() {
    std::lock_guard lock(registryMutex());
    pendingSends().clear();
}

}  // namespace coffrel::test

// The members of the real header's class. The fake keeps its state of one SendFile call in the
// header's session pointer; the header's cancelled flag covers a Cancel before SendFile.
namespace vesta::transfer {

class FileTransfer::Session {
public:
    std::shared_ptr<coffrel::test::FakeSend> send;
};

FileTransfer::FileTransfer(Config config) : config_(std::move(config)) {
    std::lock_guard lock(coffrel::test::registryMutex());
    ++coffrel::test::g_alive;
}

FileTransfer::~FileTransfer() {
    // Releases a run() still waiting, without waiting for it to return.
    Cancel();
    std::lock_guard lock(coffrel::test::registryMutex());
    --coffrel::test::g_alive;
}

Result FileTransfer::SendFile(const std::string& path, const Callbacks& callbacks) {
    auto send = std::make_shared<coffrel::test::FakeSend>(config_, path, callbacks);
    {
        std::lock_guard lock(mutex_);
        session_ = std::make_shared<Session>();
        session_->send = send;
    }
    // Checked after session_ is set, while Cancel() sets the flag before it reads session_:
    // whichever comes first, one side sees the other and no cancel is lost. The flag is not
    // cleared here, so later sends on a cancelled object end at once, though they are still
    // published.
    if (cancelled_) {
        send->cancel();
    }
    coffrel::test::publish(send);
    return send->run();
}

// Fails at once and publishes nothing, so next() does not see receives.
Result FileTransfer::ReceiveFile(const std::string& code, const std::string&, const Callbacks&) {
    Result result;
    result.error = "not part of the fake";
    result.code = code;
    return result;
}

void FileTransfer::Cancel() {
    cancelled_ = true;
    std::shared_ptr<Session> session;
    {
        std::lock_guard lock(mutex_);
        // Copied so that the send is cancelled without holding mutex_.
        session = session_;
    }
    if (session) {
        session->send->cancel();
    }
}

const char* StageText(Stage stage) {
    switch (stage) {
        case Stage::kRequestingCode:
            return "正在申请取件码";
        case Stage::kWaitingForPeer:
            return "等待对方连接";
        case Stage::kConnecting:
            return "正在建立点对点连接";
        case Stage::kTransferring:
            return "正在传输";
        case Stage::kCompleted:
            return "已完成";
    }
    // Reached only by a value outside the cases above.
    return "";
}

}  // namespace vesta::transfer
