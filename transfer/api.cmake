# Public API, room client and signalling client of the transfer library.
list(APPEND VESTA_TRANSFER_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/FileTransfer.h
  ${CMAKE_CURRENT_LIST_DIR}/TransferTypes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RoomClient.h
  ${CMAKE_CURRENT_LIST_DIR}/RoomClient.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SignalingSink.h
  ${CMAKE_CURRENT_LIST_DIR}/SignalingClient.h
  ${CMAKE_CURRENT_LIST_DIR}/SignalingClient.cpp
)

# Host names of the five built-in STUN servers: the first two on port 19302, the other three on
# port 3478.
set(VESTA_TRANSFER_STUN_HOST_1 "stun.l.google.com" CACHE STRING "Built-in STUN server 1 (port 19302)")
set(VESTA_TRANSFER_STUN_HOST_2 "stun1.l.google.com" CACHE STRING "Built-in STUN server 2 (port 19302)")
set(VESTA_TRANSFER_STUN_HOST_3 "stun.cloudflare.com" CACHE STRING "Built-in STUN server 3 (port 3478)")
set(VESTA_TRANSFER_STUN_HOST_4 "stun.nextcloud.com" CACHE STRING "Built-in STUN server 4 (port 3478)")
set(VESTA_TRANSFER_STUN_HOST_5 "stun.sipgate.net" CACHE STRING "Built-in STUN server 5 (port 3478)")
set_property(SOURCE ${CMAKE_CURRENT_LIST_DIR}/TransferTypes.cpp APPEND PROPERTY COMPILE_DEFINITIONS
  "VESTA_TRANSFER_STUN_HOST_1=\"${VESTA_TRANSFER_STUN_HOST_1}\""
  "VESTA_TRANSFER_STUN_HOST_2=\"${VESTA_TRANSFER_STUN_HOST_2}\""
  "VESTA_TRANSFER_STUN_HOST_3=\"${VESTA_TRANSFER_STUN_HOST_3}\""
  "VESTA_TRANSFER_STUN_HOST_4=\"${VESTA_TRANSFER_STUN_HOST_4}\""
  "VESTA_TRANSFER_STUN_HOST_5=\"${VESTA_TRANSFER_STUN_HOST_5}\"")
