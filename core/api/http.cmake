# Request envelope to the application server, sync updater and cached-read bases, cached reads.
list(APPEND VESTA_CORE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/HttpApi.h
  ${CMAKE_CURRENT_LIST_DIR}/HttpApi.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DbCachedApi.h
  ${CMAKE_CURRENT_LIST_DIR}/DbCachedApi.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ApiDataUpdater.h
  ${CMAKE_CURRENT_LIST_DIR}/ApiDataUpdater.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CachedReads.h
  ${CMAKE_CURRENT_LIST_DIR}/CachedReads.cpp
)
