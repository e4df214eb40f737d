# Local store: the record layer over SQLCipher, the two databases' records and schemas, the
# domain database's opening and migration, and the record functions.
list(APPEND VESTA_CORE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/RecordBinding.h
  ${CMAKE_CURRENT_LIST_DIR}/Database.h
  ${CMAKE_CURRENT_LIST_DIR}/Database.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DomainRecords.h
  ${CMAKE_CURRENT_LIST_DIR}/DomainRecords.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MetaRecords.h
  ${CMAKE_CURRENT_LIST_DIR}/MetaRecords.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DomainDb.h
  ${CMAKE_CURRENT_LIST_DIR}/DomainDb.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DomainRecordFunctions.h
  ${CMAKE_CURRENT_LIST_DIR}/DomainRecordFunctions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/InstanceVolumeBindingFunctions.h
  ${CMAKE_CURRENT_LIST_DIR}/InstanceVolumeBindingFunctions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HistoryRecordFunctions.h
  ${CMAKE_CURRENT_LIST_DIR}/HistoryRecordFunctions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UserConfig.h
  ${CMAKE_CURRENT_LIST_DIR}/UserConfig.cpp
)
