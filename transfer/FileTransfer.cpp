#include "transfer/FileTransfer.h"

#include <utility>

namespace vesta::transfer {

namespace {

// TODO(#18): the sending and receiving roads replace this placeholder.
constexpr const char* kRoadsMissing = "file transfer is not available in this build";

Result FailureResult(const std::string& error) {
    Result result;
    result.error = error;
    return result;
}

}  // namespace

// Defined here so that the session type stays private to the library.
class FileTransfer::Session {};

FileTransfer::FileTransfer(Config config) : config_(std::move(config)) {
    if (config_.iceServers.empty()) {
        config_.iceServers = DefaultIceServers();
    }
}

FileTransfer::~FileTransfer() {
    Cancel();
}

Result FileTransfer::SendFile(const std::string& /*path*/, const Callbacks& /*callbacks*/) {
    if (cancelled_.load()) {
        return FailureResult("传输已取消");
    }
    return FailureResult(kRoadsMissing);
}

Result FileTransfer::ReceiveFile(const std::string& code, const std::string& /*saveDirectory*/,
                                 const Callbacks& /*callbacks*/) {
    Result result = FailureResult(cancelled_.load() ? "传输已取消" : kRoadsMissing);
    result.code = code;
    return result;
}

void FileTransfer::Cancel() {
    cancelled_.exchange(true);
}

}  // namespace vesta::transfer
