#pragma once

#include "vesta_core_export.h"

class QNetworkAccessManager;

namespace vesta::net {

// Hands each thread its own QNetworkAccessManager, so the core's HTTP clients never share one
// across threads and take no lock.
// Ownership: each manager is owned by its thread's slot and deleted by ReleaseForCurrentThread or
// when the thread ends; replies still in flight die with it. Threading: a manager must be used
// only on the thread that got it; the calls below act on the calling thread's slot only.
class VESTA_CORE_EXPORT NetworkManager {
public:
    static NetworkManager& Instance();

    // The calling thread's manager, created (without parent) on first use.
    QNetworkAccessManager* Network();
    // Deletes the calling thread's manager, if any; the next Network() call creates a new one.
    void ReleaseForCurrentThread();

    NetworkManager(const NetworkManager&) = delete;
    NetworkManager& operator=(const NetworkManager&) = delete;

private:
    NetworkManager() = default;
};

}  // namespace vesta::net
