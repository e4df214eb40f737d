/*
 * Holds the parts of one running transfer and lets any thread fail it or take it apart. Install
 * puts the parts in, Fail stores the first error and aborts them, and Shutdown removes and closes
 * them. The pointers and the error are guarded by mutex_, but the parts are called only after it
 * is released, because their handlers call back into the session.
 */
#include "transfer/session/TransferSession.h"

#include <utility>

namespace vesta::transfer {

namespace {

// Aborts each component that is there with error: the file end first, then the connection,
// then a signalling socket still opening (so that the road does not wait out its time limit).
void AbortAll(const std::shared_ptr<FileSender>& sender,
              const std::shared_ptr<FileReceiver>& receiver,
              const std::shared_ptr<PeerSession>& peer,
              const std::shared_ptr<SignalingClient>& signaling, const std::string& error) {
    // A road installs just one file end, and Fail may run before Install, so each pointer can be
    // null.
    if (sender) {
        sender->Abort(error);
    }
    if (receiver) {
        receiver->Abort(error);
    }
    if (peer) {
        peer->Abort(error);
    }
    if (signaling) {
        signaling->AbortOpen(error);
    }
}

}  // namespace

void FileTransfer::Session::Fail(const std::string& error) {
    std::shared_ptr<FileSender> sender;
    std::shared_ptr<FileReceiver> receiver;
    std::shared_ptr<PeerSession> peer;
    std::shared_ptr<SignalingClient> signaling;
    {
        std::lock_guard lock(mutex_);
        // Later failures, including those set off by the aborts below, must not replace the
        // original cause.
        if (failed_) {
            return;
        }
        failed_ = true;
        error_ = error;
        // These copies keep the parts alive through the aborts even if Shutdown runs at the same
        // time.
        sender = sender_;
        receiver = receiver_;
        peer = peer_;
        signaling = signaling_;
    }
    AbortAll(sender, receiver, peer, signaling, error);
}

std::string FileTransfer::Session::FatalError() {
    std::lock_guard lock(mutex_);
    return failed_ ? error_ : std::string();
}

void FileTransfer::Session::Shutdown() {
    std::shared_ptr<SignalingClient> signaling;
    std::shared_ptr<PeerSession> peer;
    {
        std::lock_guard lock(mutex_);
        sender_.reset();
        receiver_.reset();
        // Emptying the fields makes handlers that arrive later find null, and turns a second
        // Shutdown into a no-op. It also drops the session's hold on clients whose handlers hold
        // the session.
        signaling = std::move(signaling_);
        peer = std::move(peer_);
        signaling_.reset();
        peer_.reset();
    }
    if (peer) {
        peer->Close();
    }
    if (signaling) {
        signaling->Close();
    }
    // The peer session borrows the signalling client as its sink: release it first.
    peer.reset();
    signaling.reset();
}

void FileTransfer::Session::Install(std::shared_ptr<SignalingClient> signaling,
                                    std::shared_ptr<PeerSession> peer,
                                    std::shared_ptr<FileSender> sender,
                                    std::shared_ptr<FileReceiver> receiver) {
    bool failed = false;
    std::string error;
    {
        std::lock_guard lock(mutex_);
        signaling_ = signaling;
        peer_ = peer;
        sender_ = sender;
        receiver_ = receiver;
        // A Fail that came before Install found nothing to abort. A Cancel just after the session
        // was registered is such a case, so its error is applied to the new parts here.
        failed = failed_;
        error = error_;
    }
    if (!failed) {
        return;
    }
    AbortAll(sender, receiver, peer, signaling, error);
}

// Returns a shared copy that stays valid during the caller's use; it is null before Install and
// after Shutdown.
std::shared_ptr<PeerSession> FileTransfer::Session::peer() {
    std::lock_guard lock(mutex_);
    return peer_;
}

std::shared_ptr<FileSender> FileTransfer::Session::sender() {
    std::lock_guard lock(mutex_);
    return sender_;
}

std::shared_ptr<FileReceiver> FileTransfer::Session::receiver() {
    std::lock_guard lock(mutex_);
    return receiver_;
}

}  // namespace vesta::transfer
