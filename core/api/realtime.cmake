# Realtime client: WebSocket transport and the Pusher protocol layer.
list(APPEND VESTA_CORE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/SoketiClient.h
  ${CMAKE_CURRENT_LIST_DIR}/SoketiClient.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PusherProtocol.cpp
)
