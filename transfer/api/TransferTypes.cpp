/*
 * Supplies the user text of each transfer stage and the default STUN server list, whose host names
 * are fixed at compile time.
 */
#include "transfer/api/TransferTypes.h"

// The built-in STUN host names are build settings (transfer/CMakeLists.txt).
#ifndef VESTA_TRANSFER_STUN_HOST_1
#error "VESTA_TRANSFER_STUN_HOST_1..5 come from the build"
#endif

namespace vesta::transfer {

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
    // Reached only by a value cast from outside the enumeration, such as static_cast<Stage>(9).
    return "";
}

std::vector<IceServer> DefaultIceServers() {
    auto stun = [](const char* host, const char* port) {
        // Starting from a std::string is required, as two char pointers cannot be added; port
        // "3478" ends the URL in ":3478". Username and credential stay empty.
        return IceServer{std::string("stun:") + host + ":" + port, {}, {}};
    };
    return {
        stun(VESTA_TRANSFER_STUN_HOST_1, "19302"), stun(VESTA_TRANSFER_STUN_HOST_2, "19302"),
        stun(VESTA_TRANSFER_STUN_HOST_3, "3478"),  stun(VESTA_TRANSFER_STUN_HOST_4, "3478"),
        stun(VESTA_TRANSFER_STUN_HOST_5, "3478"),
    };
}

}  // namespace vesta::transfer
