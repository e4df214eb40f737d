#pragma once
// Link-seam fake of vesta::transfer::FileTransfer for the bridge's ordering and teardown tests.
// FakeFileTransfer.cpp defines the members of the real header's class (and StageText); a test
// program built with it links no transfer library. Each SendFile registers one FakeSend and
// blocks until the test finishes it or the transfer is cancelled; the test drives the
// callbacks, each run on a thread of the fake's own.
//
// Threading: the test's main thread calls FakeSends and FakeSend; SendFile runs on the bridge's
// worker. Every wait is bounded.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "transfer/api/FileTransfer.h"

namespace coffrel::test {

// The library's cancellation text.
inline const std::string kCancelledText = "传输已取消";

// One SendFile call on a fake transfer.
class FakeSend {
public:
    FakeSend(vesta::transfer::Config config, std::string path,
             vesta::transfer::Callbacks callbacks);

    const vesta::transfer::Config& config() const { return config_; }
    const std::string& path() const { return path_; }
    const vesta::transfer::Callbacks& callbacks() const { return callbacks_; }

    // Calls the callback on a new thread and waits until it has returned.
    void code(const std::string& code);
    void stage(vesta::transfer::Stage stage);
    void progress(std::uint64_t done, std::uint64_t total);
    // The outcome reported before SendFile returns (the library's onOutcome); SendFile goes on
    // blocking until finish.
    void outcome(const vesta::transfer::Result& result);

    // Lets SendFile return this result (the first finish or cancellation wins).
    void finish(vesta::transfer::Result result);
    // Waits until SendFile has returned; false after timeoutMs.
    bool waitReturned(int timeoutMs = 10000);
    bool cancelled();

    // SendFile's side: blocks until finished or cancelled; returns the result.
    vesta::transfer::Result run();
    // Cancel's side.
    void cancel();

private:
    void callOnThread(const std::function<void()>& call);

    const vesta::transfer::Config config_;
    const std::string path_;
    const vesta::transfer::Callbacks callbacks_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string code_;
    std::optional<vesta::transfer::Result> result_;
    bool cancelled_ = false;
    bool returned_ = false;
};

// The SendFile calls of every fake transfer, in order.
class FakeSends {
public:
    // The next SendFile call not taken yet; nullptr after timeoutMs.
    static std::shared_ptr<FakeSend> next(int timeoutMs = 10000);
    // Calls started and not taken yet.
    static int pending();
    // FileTransfer objects alive now.
    static int alive();
    // Forgets pending calls (between tests).
    static void reset();
};

}  // namespace coffrel::test
