# The processor the build is made for, and the profile-guided optimisation.
#
# ORVANE_ARCH picks the instruction set; the search is the same on every choice (the bench
# node count does not change), only the speed does:
#   native      this machine's processor (the default)
#   x86-64-v2   portable: POPCNT and SSE4.2, every 64-bit PC of the last ten years
#   x86-64-v3   AVX2 and BMI2, so the slider attacks come from one PEXT lookup
#               (Intel from 2013, AMD from 2015; slow PEXT on AMD before Zen 3)
#   x86-64      the oldest 64-bit processors, without POPCNT
# Any other value is handed to the compiler as -march=VALUE.
#
# ORVANE_PROFILE is the profile-guided step: "generate" builds instrumented binaries that
# write their profile into ORVANE_PROFILE_DIR, "use" builds with that profile. The same
# build directory must be used for both, since the profile files are named after the
# object files. `make pgo` runs the whole sequence.

set(ORVANE_ARCH native CACHE STRING "Processor to build for: native, x86-64-v2, x86-64-v3, x86-64 or any -march value")
set_property(CACHE ORVANE_ARCH PROPERTY STRINGS native x86-64-v2 x86-64-v3 x86-64)
set(ORVANE_PROFILE "" CACHE STRING "Profile-guided build step: empty, generate or use")
set_property(CACHE ORVANE_PROFILE PROPERTY STRINGS "" generate use)
set(ORVANE_PROFILE_DIR "${CMAKE_BINARY_DIR}/profile" CACHE PATH "Where the profile is written and read")

include(CheckCXXCompilerFlag)
string(MAKE_C_IDENTIFIER "ORVANE_MARCH_${ORVANE_ARCH}" arch_check)
check_cxx_compiler_flag("-march=${ORVANE_ARCH}" ${arch_check})
if(NOT ${arch_check})
  message(FATAL_ERROR "ORVANE_ARCH=${ORVANE_ARCH}: the compiler does not accept -march=${ORVANE_ARCH}")
endif()
add_compile_options("-march=${ORVANE_ARCH}")

# What the build says about itself (orvane-dev bench prints it): for native, the
# processor the compiler found.
set(ORVANE_TARGET_TEXT "${ORVANE_ARCH}")
if(ORVANE_ARCH STREQUAL "native")
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -march=native -Q --help=target
                  OUTPUT_VARIABLE native_flags ERROR_QUIET)
  if(native_flags MATCHES "-march=[ \t]*([A-Za-z0-9_.-]+)")
    set(ORVANE_TARGET_TEXT "native (${CMAKE_MATCH_1})")
  endif()
endif()

if(ORVANE_PROFILE STREQUAL "generate")
  add_compile_options("-fprofile-generate=${ORVANE_PROFILE_DIR}")
  add_link_options("-fprofile-generate=${ORVANE_PROFILE_DIR}")
  string(APPEND ORVANE_TARGET_TEXT ", profiling")
elseif(ORVANE_PROFILE STREQUAL "use")
  # Code the training never reached (start-up errors, most of the UCI text) stays
  # without a profile; that is expected and not worth a warning per file.
  add_compile_options("-fprofile-use=${ORVANE_PROFILE_DIR}" -fprofile-correction -Wno-missing-profile)
  string(APPEND ORVANE_TARGET_TEXT ", profile-guided")
elseif(NOT ORVANE_PROFILE STREQUAL "")
  message(FATAL_ERROR "ORVANE_PROFILE=${ORVANE_PROFILE}: expected empty, generate or use")
endif()

set_property(SOURCE tools/bench.cpp APPEND PROPERTY COMPILE_DEFINITIONS "ORVANE_TARGET=\"${ORVANE_TARGET_TEXT}\"")
