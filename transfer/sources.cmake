# Each component of the transfer library lists its files in its own list.
foreach(part api protocol webrtc session)
  include(${CMAKE_CURRENT_LIST_DIR}/${part}.cmake OPTIONAL)
endforeach()
