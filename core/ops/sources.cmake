# Operations layer.
list(APPEND VESTA_CORE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/AuditApprovalSubmitter.h
  ${CMAKE_CURRENT_LIST_DIR}/AuditApprovalSubmitter.cpp
)
