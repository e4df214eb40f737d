# vesta_common sources. The Keccak code is shared with tessel_vadeda: the same file is compiled into
# both libraries (this one links no crypto library).
list(APPEND VESTA_COMMON_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/Notification.h
  ${CMAKE_CURRENT_LIST_DIR}/Notification.cpp
  ${CMAKE_CURRENT_LIST_DIR}/NotificationTable.cpp
)
