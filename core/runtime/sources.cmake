# Core runtime: notifying base, core log, execution engine, session context, per-thread network
# access and the SDK meta-type registration.
list(APPEND VESTA_CORE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ActiveNotify.h
  ${CMAKE_CURRENT_LIST_DIR}/ActiveNotify.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Context.h
  ${CMAKE_CURRENT_LIST_DIR}/ExecutionEngine.h
  ${CMAKE_CURRENT_LIST_DIR}/ExecutionEngine_p.h
  ${CMAKE_CURRENT_LIST_DIR}/ExecutionEngine.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Logger.h
  ${CMAKE_CURRENT_LIST_DIR}/Logger.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MetaTypes.h
  ${CMAKE_CURRENT_LIST_DIR}/MetaTypes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/NetworkManager.h
  ${CMAKE_CURRENT_LIST_DIR}/NetworkManager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UserConfigInterface.h
)
