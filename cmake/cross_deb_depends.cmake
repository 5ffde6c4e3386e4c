# Read by cpack for a cross-built Debian package: the Depends field from dpkg-shlibdeps
# run on the built binaries with the cross libraries. Their records name the target's
# packages with an architecture ("libc6:arm64 (>= 2.36)") or as the cross package itself
# ("libgcc-s1-arm64-cross (>= 3.0)"); the package depends on the target's own names.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
set(work "${CPACK_ORVANE_WORK_DIR}")
file(MAKE_DIRECTORY "${work}/debian")
file(WRITE "${work}/debian/control" "")
execute_process(COMMAND dpkg-shlibdeps -O "-l${CPACK_ORVANE_CROSS_LIBDIR}" ${CPACK_ORVANE_BINARIES}
                WORKING_DIRECTORY "${work}"
                RESULT_VARIABLE status OUTPUT_VARIABLE found ERROR_VARIABLE complaints)
if(NOT status EQUAL 0 OR NOT found MATCHES "^shlibs:Depends=(.+)$")
  message(FATAL_ERROR "dpkg-shlibdeps on the cross-built binaries failed: ${complaints}")
endif()
string(STRIP "${CMAKE_MATCH_1}" depends)
string(REGEX REPLACE ":${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}" "" depends "${depends}")
string(REGEX REPLACE "-${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}-cross" "" depends "${depends}")
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${depends}")
message(STATUS "Depends: ${depends}")
