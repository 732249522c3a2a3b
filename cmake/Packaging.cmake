# Installing Kestrix on a desktop and packaging it as a .deb.
#   cmake --install build --prefix PREFIX     (make install PREFIX=...)
#   make package                              (build/kestrix_<version>_<arch>.deb)

# Each program installs itself where it is defined (src/, tools/*/).

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kestrix)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# Who answers for the package; a distributor sets their own.
set(KX_MAINTAINER "Kestrix developers <maintainers@users.noreply.c-seed-f4fcfa45.example>"
    CACHE STRING "The package's Maintainer: a name and an address")
set(CPACK_PACKAGE_VENDOR "Kestrix developers")
set(CPACK_PACKAGE_CONTACT "${KX_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "watch a JTAG port through a serial sniffer device")
set(CPACK_PACKAGE_DESCRIPTION
  "Kestrix watches a JTAG (IEEE 1149.1) test port through a serial sniffer\n"
  "device: it answers the sniffer's frames, keeps every sample in a capture\n"
  "file and draws TCK, TMS, TDI and TDO as live waveforms. A hand-stepped TAP\n"
  "controller simulator sits beside it. kestrix-analyze decodes captures into\n"
  "IR and DR scans, kestrix-jtg2vcd turns them into Value Change Dumps for\n"
  "GTKWave and PulseView, and kestrix-import reads logic analyzers' files.\n"
  "The firmware that makes an ATmega328P board (Arduino Uno or Nano) the\n"
  "sniffer is in /usr/share/kestrix/firmware.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KX_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
# The dependencies are the packages of the shared libraries it links.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The window's texts are Simplified Chinese: without a CJK font (one of those
# app_font picks) they are boxes; without Qt's translations the standard
# dialogs speak English.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-wqy-microhei | fonts-noto-cjk | fonts-droid-fallback")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-translations-l10n")
# What a bench around it uses: the firmware of the common 24 MHz FX2 logic
# analyzers, a programmer to flash the sniffer, and a viewer for the dumps.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "sigrok-firmware-fx2lafw, avrdude, gtkwave | pulseview")

# What Debian keeps beside every package: the licences of all it contains
# and its history, compressed as Debian compresses them.
install(FILES ${CMAKE_SOURCE_DIR}/data/debian/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kestrix)
install(FILES ${CMAKE_SOURCE_DIR}/data/debian/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME kestrix)
find_program(KX_PACKAGE_GZIP gzip REQUIRED)
set(kx_doc_gz ${CMAKE_BINARY_DIR}/doc)
add_custom_command(OUTPUT ${kx_doc_gz}/changelog.gz ${kx_doc_gz}/README.md.gz
  COMMAND ${CMAKE_COMMAND} -E make_directory ${kx_doc_gz}
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/data/debian/changelog ${kx_doc_gz}/changelog
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/README.md ${kx_doc_gz}/README.md
  COMMAND ${KX_PACKAGE_GZIP} -9nf ${kx_doc_gz}/changelog ${kx_doc_gz}/README.md
  DEPENDS ${CMAKE_SOURCE_DIR}/data/debian/changelog ${CMAKE_SOURCE_DIR}/README.md VERBATIM)
add_custom_target(kx_package_docs ALL DEPENDS ${kx_doc_gz}/changelog.gz ${kx_doc_gz}/README.md.gz)
install(FILES ${kx_doc_gz}/changelog.gz ${kx_doc_gz}/README.md.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kestrix)

include(CPack)
