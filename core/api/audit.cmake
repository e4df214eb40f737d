# Audit sync updaters, the stored audit file list, the background sync daemon and the approval
# submitter it creates.
list(APPEND VESTA_CORE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/AuditFileList.h
  ${CMAKE_CURRENT_LIST_DIR}/AuditFileList.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AuditUpdaters.h
  ${CMAKE_CURRENT_LIST_DIR}/AuditUpdaters.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CoreDaemon.h
  ${CMAKE_CURRENT_LIST_DIR}/CoreDaemon.cpp
)
