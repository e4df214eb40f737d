#pragma once
// The per-transfer session of FileTransfer: holds the working components of one transfer
// (signalling client, peer session, file sender or receiver) and keeps the first error.
// Ownership: created with std::make_shared by the road; every handler installed in the
// signalling client and the peer session holds a std::shared_ptr to it, and Shutdown empties its
// component pointers to break that cycle. Threading: Fail from any thread; the mutex guards all
// members and is never held while a component is called. Internal to the library.

#include <memory>
#include <mutex>
#include <string>

#include "transfer/api/FileTransfer.h"
#include "transfer/protocol/FileReceiver.h"
#include "transfer/protocol/FileSender.h"
#include "transfer/signaling/SignalingClient.h"
#include "transfer/webrtc/PeerSession.h"

namespace vesta::transfer {

// Hidden although nested in an exported class: nothing outside the library sees it.
class VESTA_TRANSFER_NO_EXPORT FileTransfer::Session {
public:
    // Records error as the transfer's failure unless one is recorded already (the first error
    // wins), then aborts the file sender, the file receiver and the peer session with it, and
    // ends the signalling client's Open if it is still opening.
    void Fail(const std::string& error);
    // The recorded error, or the empty string while nothing has failed.
    std::string FatalError();
    // Drops the file sender and receiver, then closes the peer session and the signalling
    // client (in that order) and releases them.
    void Shutdown();
    // Stores the components of a road. When the session has already failed (a Cancel that came
    // between the session's installation and this call), the new components are aborted with
    // that error at once, so that nothing runs on after it.
    void Install(std::shared_ptr<SignalingClient> signaling, std::shared_ptr<PeerSession> peer,
                 std::shared_ptr<FileSender> sender, std::shared_ptr<FileReceiver> receiver);

    // The current components, copied under the mutex; empty after Shutdown.
    std::shared_ptr<PeerSession> peer();
    std::shared_ptr<FileSender> sender();
    std::shared_ptr<FileReceiver> receiver();

private:
    std::mutex mutex_;
    std::shared_ptr<SignalingClient> signaling_;
    std::shared_ptr<PeerSession> peer_;
    std::shared_ptr<FileSender> sender_;
    std::shared_ptr<FileReceiver> receiver_;
    bool failed_ = false;
    std::string error_;
};

}  // namespace vesta::transfer
