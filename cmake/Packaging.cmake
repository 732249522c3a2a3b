# Installing Kestrix on a desktop and packaging it as a .deb.
#   cmake --install build --prefix PREFIX     (make install PREFIX=...)
#   make package                              (build/kestrix_<version>_<arch>.deb)

# Each program installs itself where it is defined (src/, tools/*/).

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kestrix)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Kestrix developers")
set(CPACK_PACKAGE_CONTACT "Kestrix developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "watch a JTAG port through a serial sniffer device")
set(CPACK_PACKAGE_DESCRIPTION
  "Kestrix watches a JTAG (IEEE 1149.1) test port through a serial sniffer\n"
  "device: it answers the sniffer's frames, keeps every sample in a capture\n"
  "file and draws TCK, TMS, TDI and TDO as live waveforms. A hand-stepped TAP\n"
  "controller simulator sits beside it. kestrix-jtg2vcd turns captures into\n"
  "Value Change Dumps for GTKWave and PulseView.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Kestrix developers")
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
# The dependencies are the packages of the shared libraries it links.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The window's texts are Simplified Chinese.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-wqy-microhei | fonts-noto-cjk")

include(CPack)
