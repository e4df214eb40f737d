# Sync updaters of domains, instances and messages, their shared merge loop, approval scopes.
list(APPEND VESTA_CORE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/AuditApprovalScope.h
  ${CMAKE_CURRENT_LIST_DIR}/SyncMerge.h
  ${CMAKE_CURRENT_LIST_DIR}/SyncMerge.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DomainUpdaters.h
  ${CMAKE_CURRENT_LIST_DIR}/DomainUpdaters.cpp
  ${CMAKE_CURRENT_LIST_DIR}/InstanceUpdaters.h
  ${CMAKE_CURRENT_LIST_DIR}/InstanceUpdaters.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MessageListUpdater.h
  ${CMAKE_CURRENT_LIST_DIR}/MessageListUpdater.cpp
)
