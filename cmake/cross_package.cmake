# The Debian package of a cross build (make package-arm64): for the processor it was built
# for, with the dependencies read from the cross libraries' own records at packaging time
# (cmake/cross_deb_depends.cmake), since dpkg-shlibdeps alone looks for this machine's.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64)$")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
else()
  message(FATAL_ERROR "no Debian architecture known for the processor ${CMAKE_SYSTEM_PROCESSOR}")
endif()
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
set(CPACK_PROJECT_CONFIG_FILE "${CMAKE_SOURCE_DIR}/cmake/cross_deb_depends.cmake")
set(CPACK_ORVANE_CROSS_LIBDIR "${CMAKE_FIND_ROOT_PATH}/lib")
set(CPACK_ORVANE_WORK_DIR "${CMAKE_BINARY_DIR}/cross-depends")
set(CPACK_ORVANE_BINARIES "${CMAKE_BINARY_DIR}/orvane;${CMAKE_BINARY_DIR}/orvane-dev")
