# Profile-guided builds with GCC, in two stages (cmake/profile_build.sh runs both; the
# Makefile's native builds use it):
#   ORVANE_PROFILE=generate   instrumented code that writes its branch and call counts
#                             into ORVANE_PROFILE_DIR when a program exits
#   ORVANE_PROFILE=use        the code laid out and inlined by those counts
# Both stages name the counts' files relative to their own build folder, so the counts of
# an instrumented build in one folder serve the build in another. Code the training never
# ran is compiled as it would be without a profile. The counts change only how the code
# is arranged: every search and every evaluation bit stays the same.

set(ORVANE_PROFILE "" CACHE STRING "Profile-guided stage: empty (none), generate or use")
set_property(CACHE ORVANE_PROFILE PROPERTY STRINGS "" generate use)
set(ORVANE_PROFILE_DIR "" CACHE PATH "Folder of the training run's counts (an absolute path)")

# What the build says about itself beside the processor target (orvane-dev bench).
set(ORVANE_PROFILE_TEXT "")
if(ORVANE_PROFILE)
  if(NOT ORVANE_PROFILE MATCHES "^(generate|use)$")
    message(FATAL_ERROR "ORVANE_PROFILE=${ORVANE_PROFILE}: give generate, use or nothing")
  endif()
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    message(FATAL_ERROR "ORVANE_PROFILE needs GCC, not ${CMAKE_CXX_COMPILER_ID}")
  endif()
  if(CMAKE_CROSSCOMPILING)
    message(FATAL_ERROR "ORVANE_PROFILE: a cross build cannot run its training here")
  endif()
  if(ORVANE_SANITIZE)
    message(FATAL_ERROR "ORVANE_PROFILE and ORVANE_SANITIZE do not go together")
  endif()
  if(NOT IS_ABSOLUTE "${ORVANE_PROFILE_DIR}")
    message(FATAL_ERROR "ORVANE_PROFILE needs ORVANE_PROFILE_DIR, an absolute path; it is '${ORVANE_PROFILE_DIR}'")
  endif()
  set(ORVANE_PROFILE_STAMP "${ORVANE_PROFILE_DIR}/trained")
  add_compile_options("-fprofile-prefix-path=${CMAKE_BINARY_DIR}")
  if(ORVANE_PROFILE STREQUAL "generate")
    # The counters are atomic, so that a run with several threads counts right.
    add_compile_options("-fprofile-generate=${ORVANE_PROFILE_DIR}" -fprofile-update=prefer-atomic)
    add_link_options("-fprofile-generate=${ORVANE_PROFILE_DIR}")
    set(ORVANE_PROFILE_TEXT ", instrumented for a profile")
  else()
    if(NOT EXISTS "${ORVANE_PROFILE_STAMP}")
      message(FATAL_ERROR "ORVANE_PROFILE=use: ${ORVANE_PROFILE_DIR} holds no finished training run")
    endif()
    # A source changed since the training keeps its counts where they still match and is
    # compiled without them where they do not, with a warning. Sources the training never
    # ran (the engine's start-up, the tests) have no counts, so the compiler's warning for
    # missing counts stays off; the build checks the counts the training wrote instead
    # (profile_check.cmake): before anything is compiled each must be there, and once a
    # binary is linked the training must be the one checked. The check also tells bench
    # that the build is profile-guided.
    add_compile_options("-fprofile-use=${ORVANE_PROFILE_DIR}" -fprofile-correction
                        -fprofile-partial-training -Wno-missing-profile -Wno-error=coverage-mismatch)
    set(ORVANE_PROFILE_RECORD "${CMAKE_BINARY_DIR}/profile-used")
    set(ORVANE_PROFILE_CHECK "${CMAKE_COMMAND}" "-DPROFILE_DIR=${ORVANE_PROFILE_DIR}"
        "-DRECORD=${ORVANE_PROFILE_RECORD}" -P "${CMAKE_CURRENT_LIST_DIR}/profile_check.cmake")
    add_custom_target(orvane_profile_check COMMAND ${ORVANE_PROFILE_CHECK} -DWHEN=before VERBATIM)
    set_property(SOURCE tools/bench.cpp APPEND PROPERTY COMPILE_DEFINITIONS
                 "ORVANE_PROFILE_RECORD=\"${ORVANE_PROFILE_RECORD}.h\"")
  endif()
endif()

# Sources of TARGETS are compiled again when a new training run has finished, after the
# check of its counts; a program among them is checked again once linked.
function(orvane_profile_depends)
  if(NOT ORVANE_PROFILE STREQUAL "use")
    return()
  endif()
  foreach(target IN LISTS ARGN)
    get_target_property(sources ${target} SOURCES)
    set_property(SOURCE ${sources} APPEND PROPERTY OBJECT_DEPENDS "${ORVANE_PROFILE_STAMP}")
    add_dependencies(${target} orvane_profile_check)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      add_custom_command(TARGET ${target} POST_BUILD
                         COMMAND ${ORVANE_PROFILE_CHECK} -DWHEN=after "-DBINARY=$<TARGET_FILE:${target}>" VERBATIM)
    endif()
  endforeach()
endfunction()
