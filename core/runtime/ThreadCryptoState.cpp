#include "core/runtime/ThreadCryptoState.h"

#include <openssl/crypto.h>

#include <QThread>

namespace vesta {

void ReleaseCryptoStateWhenFinished(QThread* thread) {
    // QThread::finished is emitted on the finishing thread itself; a direct connection runs the
    // release there, where OPENSSL_thread_stop() acts on that thread's own state.
    QObject::connect(
        thread, &QThread::finished, thread, [] { OPENSSL_thread_stop(); }, Qt::DirectConnection);
}

}  // namespace vesta
