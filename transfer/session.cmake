# The two transfer roads of FileTransfer and the per-transfer session that ties the room client,
# the signalling client, the peer session and the file sender or receiver together.
list(APPEND VESTA_TRANSFER_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/FileTransfer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TransferSession.h
  ${CMAKE_CURRENT_LIST_DIR}/TransferSession.cpp
)
