// A sending transfer's owner in a process of its own, ended with the process's application, as
// the console ends with a transfer under way (CancelEndsSoonTest.cpp starts it):
//
//   transfer_teardown_child BASE WHEN FILE
//
// The owner (a QObject holding the FileTransfer and the thread that runs its SendFile of FILE
// through the transfer service at BASE) is destroyed, by a Cancel, the join of its thread and
// the transfer's destruction, when the application's event loop ends:
//   WHEN "quitting"  in the application's aboutToQuit, while the loop is ending
//   WHEN "gone"      with the application object, as one of its children: after the
//                    application's own teardown, as the console's objects are
// The event loop ends when a line (or the end) arrives on standard input.
//
// Standard output, one line each: "CODE <code>" once the send has its pickup code; "WAITING"
// when it waits for its receiver; "ENDED <ms> <error>" when the owner's teardown has returned,
// <ms> its duration in milliseconds and <error> the road's result; "GONE" once the application
// object is destroyed. Exit status: the event loop's, 2 for a wrong command line.

#include <unistd.h>

#include <QCoreApplication>
#include <QObject>
#include <QSocketNotifier>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "transfer/api/FileTransfer.h"
#include "transfer/webrtc/PeerConnection.h"

namespace {

using vesta::transfer::Callbacks;
using vesta::transfer::Config;
using vesta::transfer::FileTransfer;
using vesta::transfer::Result;
using vesta::transfer::Stage;

void Say(const std::string& line) {
    std::fprintf(stdout, "%s\n", line.c_str());
    std::fflush(stdout);
}

class Owner : public QObject {
public:
    Owner(Config config, const std::string& path, QObject* parent)
        : QObject(parent), transfer_(std::make_unique<FileTransfer>(std::move(config))) {
        Callbacks callbacks;
        callbacks.onCode = [](const std::string& code) { Say("CODE " + code); };
        callbacks.onStage = [](Stage stage) {
            if (stage == Stage::kWaitingForPeer) {
                Say("WAITING");
            }
        };
        worker_ = std::thread(
            [this, path, callbacks] { result_ = transfer_->SendFile(path, callbacks); });
    }

    ~Owner() override {
        const auto start = std::chrono::steady_clock::now();
        transfer_->Cancel();
        worker_.join();
        transfer_.reset();
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start);
        Say("ENDED " + std::to_string(took.count()) + " " + result_.error);
    }

    Owner(const Owner&) = delete;
    Owner& operator=(const Owner&) = delete;

private:
    std::unique_ptr<FileTransfer> transfer_;
    std::thread worker_;
    Result result_;  // written by worker_, read after its join
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s BASE quitting|gone FILE\n", argv[0]);
        return 2;
    }
    const std::string base = argv[1];
    const std::string when = argv[2];
    const std::string path = argv[3];
    if (when != "quitting" && when != "gone") {
        std::fprintf(stderr, "WHEN is quitting or gone, not %s\n", when.c_str());
        return 2;
    }
    // Host candidates on loopback only: nothing leaves the machine.
    vesta::transfer::webrtc::SetHostCandidateAddress("127.0.0.1");

    auto* app = new QCoreApplication(argc, argv);
    // Limits far beyond the test's bound: only the teardown can end the send in time.
    Config config;
    config.serverUrl = base;
    config.iceServers = {{"stun:127.0.0.1:9", "", ""}};
    config.maxBufferedAmount = 1048576;
    config.peerTimeoutSec = 600;
    config.signalingTimeoutSec = 600;
    config.idleTimeoutSec = 600;
    auto* owner = new Owner(std::move(config), path, app);
    if (when == "quitting") {
        QObject::connect(app, &QCoreApplication::aboutToQuit, [owner] { delete owner; });
    }
    auto* input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, app);
    QObject::connect(input, &QSocketNotifier::activated, app, [input] {
        input->setEnabled(false);
        QCoreApplication::quit();
    });

    const int status = QCoreApplication::exec();
    delete app;
    Say("GONE");
    return status;
}
