# Server communication: each component lists its files in its own list.
foreach(part http sync audit secrets realtime)
  include(${CMAKE_CURRENT_LIST_DIR}/${part}.cmake OPTIONAL)
endforeach()
