// Release of OpenSSL's per-thread state on the threads the core starts.
#pragma once

class QThread;

namespace vesta {

// OpenSSL keeps per-thread state (the error queue, the thread's random generators) and frees it
// from a thread-exit handler. Qt's threads are detached: QThread::wait() returns once the thread
// has signalled that it finished, possibly before that handler ran, so a process that exits right
// after a wait can find the state unreferenced (a leak report under LeakSanitizer). Connecting
// this to `thread` frees the state on the thread itself as it finishes, before any waiter wakes.
// Call before the thread starts, from the thread that owns `thread`.
void ReleaseCryptoStateWhenFinished(QThread* thread);

}  // namespace vesta
