# WebRTC peer session and its adapter over GStreamer's webrtcbin.
find_package(PkgConfig REQUIRED)
pkg_check_modules(VESTA_GST REQUIRED IMPORTED_TARGET
  gstreamer-1.0 gstreamer-webrtc-1.0 gstreamer-sdp-1.0 nice)
list(APPEND VESTA_TRANSFER_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/PeerSession.h
  ${CMAKE_CURRENT_LIST_DIR}/PeerSession.cpp
  ${CMAKE_CURRENT_LIST_DIR}/webrtc/SdpText.h
  ${CMAKE_CURRENT_LIST_DIR}/webrtc/SdpText.cpp
  ${CMAKE_CURRENT_LIST_DIR}/webrtc/PeerConnection.h
  ${CMAKE_CURRENT_LIST_DIR}/webrtc/PeerConnection.cpp
)
list(APPEND VESTA_TRANSFER_LINK_LIBS PkgConfig::VESTA_GST)
