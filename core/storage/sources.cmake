# Storage rules: applied files and argv whitelists, instance volume naming and phases, and the
# kernel whitelist, disk provisioner and storage look-ups behind replaceable interfaces.
list(APPEND VESTA_CORE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/InstanceApply.h
  ${CMAKE_CURRENT_LIST_DIR}/InstanceApply.cpp
  ${CMAKE_CURRENT_LIST_DIR}/InstanceStorage.h
  ${CMAKE_CURRENT_LIST_DIR}/InstanceStorage.cpp
  ${CMAKE_CURRENT_LIST_DIR}/StoragePlatform.h
  ${CMAKE_CURRENT_LIST_DIR}/StoragePlatform_linux.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KeelsonClient.h
  ${CMAKE_CURRENT_LIST_DIR}/KeelsonClient_linux.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DiskProvisioner.h
  ${CMAKE_CURRENT_LIST_DIR}/DiskProvisioner_linux.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WhitelistFileResolver.h
  ${CMAKE_CURRENT_LIST_DIR}/WhitelistFileResolver_linux.cpp
  ${CMAKE_CURRENT_LIST_DIR}/StoredVolumePhase.h
  ${CMAKE_CURRENT_LIST_DIR}/StoredVolumePhase.cpp
)
