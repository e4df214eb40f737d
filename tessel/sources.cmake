# tessel_vadeda: the crypto primitives. The Keccak source is shared with vesta_common.
list(APPEND TESSEL_VADEDA_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/sha3.h
  ${CMAKE_CURRENT_LIST_DIR}/sha3.c
  ${CMAKE_CURRENT_LIST_DIR}/bytes.h
  ${CMAKE_CURRENT_LIST_DIR}/status.h
  ${CMAKE_CURRENT_LIST_DIR}/fixed_labels.h
  ${CMAKE_CURRENT_LIST_DIR}/eth_hash.h
  ${CMAKE_CURRENT_LIST_DIR}/eth_hash.cpp
  ${CMAKE_CURRENT_LIST_DIR}/secp256k1.h
  ${CMAKE_CURRENT_LIST_DIR}/secp256k1.cpp
  ${CMAKE_CURRENT_LIST_DIR}/aes128.h
  ${CMAKE_CURRENT_LIST_DIR}/aes128.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ecdh.h
  ${CMAKE_CURRENT_LIST_DIR}/ecdh.cpp
  ${CMAKE_CURRENT_LIST_DIR}/aes_gcm_impl.h
)

# tessel_toolkit: the crypto pack interface and the functions over a pack.
list(APPEND TESSEL_TOOLKIT_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/bytes.h
  ${CMAKE_CURRENT_LIST_DIR}/crypto_pack_interface.h
  ${CMAKE_CURRENT_LIST_DIR}/toolkit.h
  ${CMAKE_CURRENT_LIST_DIR}/toolkit.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fixed_labels.h
  ${CMAKE_CURRENT_LIST_DIR}/seal_file.h
  ${CMAKE_CURRENT_LIST_DIR}/seal_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/seal_file_pool.h
  ${CMAKE_CURRENT_LIST_DIR}/record_pipeline.h
  ${CMAKE_CURRENT_LIST_DIR}/record_pipeline.cpp
)
