# Secrets-service client, service endpoints and the single-sign-on user look-up.
list(APPEND VESTA_CORE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ServiceEndpoints.h
  ${CMAKE_CURRENT_LIST_DIR}/ServiceEndpoints.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ReplySizeGuard_p.h
  ${CMAKE_CURRENT_LIST_DIR}/ReplySizeGuard.cpp
  ${CMAKE_CURRENT_LIST_DIR}/OpenBaoClient.h
  ${CMAKE_CURRENT_LIST_DIR}/OpenBaoClient.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UserLookup.h
  ${CMAKE_CURRENT_LIST_DIR}/UserLookup.cpp
)
