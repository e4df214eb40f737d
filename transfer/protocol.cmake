# Data-channel file protocol: wire messages and CRC-32, file sender and file receiver.
list(APPEND VESTA_TRANSFER_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/PeerTransport.h
  ${CMAKE_CURRENT_LIST_DIR}/FileProtocol.h
  ${CMAKE_CURRENT_LIST_DIR}/FileProtocol.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FileSender.h
  ${CMAKE_CURRENT_LIST_DIR}/FileSender.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FileReceiver.h
  ${CMAKE_CURRENT_LIST_DIR}/FileReceiver.cpp)
