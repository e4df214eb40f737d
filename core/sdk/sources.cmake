# SDK layer: the operation handle, the value records and their meta types, and the file
# workers (sealing, unsealing, copying) with their managers.
list(APPEND VESTA_CORE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/Handle.h
  ${CMAKE_CURRENT_LIST_DIR}/Handle.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SdkRecords.h
  ${CMAKE_CURRENT_LIST_DIR}/SdkRecords.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FileJob.h
  ${CMAKE_CURRENT_LIST_DIR}/FileJob.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CryptoManager.h
  ${CMAKE_CURRENT_LIST_DIR}/CryptoManager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FileCopyManager.h
  ${CMAKE_CURRENT_LIST_DIR}/FileCopyManager.cpp
)
