# Debian's hardening flags (stack protector, fortified functions, format
# checks, read-only relocations bound at start) from dpkg-buildflags, as a
# Debian package's binaries are built. The optimisation and debug flags stay
# the build type's; a sanitizer build leaves fortification out, as the
# sanitizers replace those functions themselves. A fuzzing build takes none.
option(KX_DEBIAN_BUILD_FLAGS "Build with the hardening flags of dpkg-buildflags" ON)
find_program(KX_DPKG_BUILDFLAGS dpkg-buildflags)
if(KX_DEBIAN_BUILD_FLAGS AND KX_DPKG_BUILDFLAGS AND NOT KX_FUZZ)
  function(kx_dpkg_flags kind out)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                            ${KX_DPKG_BUILDFLAGS} --get ${kind}
                    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
                    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      set(flags "")
    endif()
    separate_arguments(flags UNIX_COMMAND "${flags}")
    list(FILTER flags EXCLUDE REGEX "^-(O.*|g.*)$")
    if(KX_SANITIZE)
      list(FILTER flags EXCLUDE REGEX "^-D_FORTIFY_SOURCE")
    endif()
    set(${out} ${flags} PARENT_SCOPE)
  endfunction()
  kx_dpkg_flags(CPPFLAGS kx_cppflags)
  kx_dpkg_flags(CXXFLAGS kx_cxxflags)
  kx_dpkg_flags(LDFLAGS kx_ldflags)
  add_compile_options(${kx_cppflags} ${kx_cxxflags})
  add_link_options(${kx_ldflags})
endif()
