#include "core/runtime/NetworkManager.h"

#include <QNetworkAccessManager>
#include <memory>

namespace vesta::net {
namespace {

// Destroyed at thread exit, so a thread that never releases its manager does not leak it.
thread_local std::unique_ptr<QNetworkAccessManager> t_manager;

}  // namespace

NetworkManager& NetworkManager::Instance() {
    static NetworkManager instance;
    return instance;
}

QNetworkAccessManager* NetworkManager::Network() {
    if (!t_manager) {
        t_manager = std::make_unique<QNetworkAccessManager>();
    }
    return t_manager.get();
}

void NetworkManager::ReleaseForCurrentThread() {
    t_manager.reset();
}

}  // namespace vesta::net
