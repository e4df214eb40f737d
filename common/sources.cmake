# vesta_common sources. The Keccak code is shared with tessel_vadeda: the same file is compiled into
# both libraries (this one links no crypto library).
list(APPEND VESTA_COMMON_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/Notification.h
  ${CMAKE_CURRENT_LIST_DIR}/Notification.cpp
  ${CMAKE_CURRENT_LIST_DIR}/NotificationTable.cpp
  ${CMAKE_CURRENT_LIST_DIR}/JsonFields.h
  ${CMAKE_CURRENT_LIST_DIR}/JsonFields.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Version.h
  ${CMAKE_CURRENT_LIST_DIR}/Version.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Helpers.h
  ${CMAKE_CURRENT_LIST_DIR}/Helpers.cpp
)
list(APPEND VESTA_COMMON_SOURCES
  ${PROJECT_SOURCE_DIR}/tessel/sha3.h
  ${PROJECT_SOURCE_DIR}/tessel/sha3.c
)
