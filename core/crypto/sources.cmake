# Core crypto: the concrete crypto pack and the text-level crypto helpers.
list(APPEND VESTA_CORE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/CryptoPack.h
  ${CMAKE_CURRENT_LIST_DIR}/CryptoPack.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CryptoHelpers.h
  ${CMAKE_CURRENT_LIST_DIR}/CryptoHelpers.cpp
)
