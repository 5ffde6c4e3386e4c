# The processor the build is made for.
#
# ORVANE_ARCH picks the instruction set; the search is the same on every choice (the bench
# node count does not change), only the speed does:
#   native      this machine's processor (the default)
#   x86-64-v2   portable: POPCNT and SSE4.2, every 64-bit PC of the last ten years
#   x86-64-v3   AVX2 and BMI2, so the slider attacks come from one PEXT lookup
#               (Intel from 2013, AMD from 2015; slow PEXT on AMD before Zen 3)
#   x86-64      the oldest 64-bit processors, without POPCNT
#   armv8-a     portable 64-bit ARM: every ARM64 processor (boards, laptops, servers)
# Any other value is handed to the compiler as -march=VALUE. A cross build (a toolchain
# file of cmake/) cannot ask the processor it runs on, so its default is the portable
# choice of the processor it builds for: x86-64-v2, or armv8-a for ARM.

if(NOT CMAKE_CROSSCOMPILING)
  set(ORVANE_ARCH_DEFAULT native)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$")
  set(ORVANE_ARCH_DEFAULT armv8-a)
else()
  set(ORVANE_ARCH_DEFAULT x86-64-v2)
endif()
set(ORVANE_ARCH ${ORVANE_ARCH_DEFAULT} CACHE STRING "Processor to build for: native, x86-64-v2, x86-64-v3, x86-64, armv8-a or any -march value")
set_property(CACHE ORVANE_ARCH PROPERTY STRINGS native x86-64-v2 x86-64-v3 x86-64 armv8-a)

include(CheckCXXCompilerFlag)
string(MAKE_C_IDENTIFIER "ORVANE_MARCH_${ORVANE_ARCH}" arch_check)
check_cxx_compiler_flag("-march=${ORVANE_ARCH}" ${arch_check})
if(NOT ${arch_check})
  message(FATAL_ERROR "ORVANE_ARCH=${ORVANE_ARCH}: the compiler does not accept -march=${ORVANE_ARCH}")
endif()
add_compile_options("-march=${ORVANE_ARCH}")

# What the build says about itself (orvane-dev bench prints it, CMakeLists.txt hands it
# on): for native, the processor the compiler found.
set(ORVANE_TARGET_TEXT "${ORVANE_ARCH}")
if(ORVANE_ARCH STREQUAL "native")
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -march=native -Q --help=target
                  OUTPUT_VARIABLE native_flags ERROR_QUIET)
  if(native_flags MATCHES "-march=[ \t]*([A-Za-z0-9_.-]+)")
    set(ORVANE_TARGET_TEXT "native (${CMAKE_MATCH_1})")
  endif()
endif()
