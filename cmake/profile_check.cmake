# The check of a profile-guided build (ORVANE_PROFILE=use), run by the build itself:
#
#   cmake -DPROFILE_DIR=DIR -DRECORD=FILE -DWHEN=before|after [-DBINARY=FILE] -P profile_check.cmake
#
# before  runs ahead of every compile: the training's stamp must list the count files it
#         wrote, and every one of them must still be in DIR, else the build stops (a
#         count file gone is otherwise compiled without, silently). The stamp is copied
#         to RECORD, and RECORD.h tells orvane-dev bench that the build is profile-guided.
# after   runs once a binary is linked: the stamp must still be the one copied to RECORD,
#         else the profile was trained again while the build compiled (its counts were
#         gone for a while), and BINARY is removed so that the next build makes it anew.

set(stamp "${PROFILE_DIR}/trained")
set(again "train it again: make does (cmake/profile_build.sh BUILD_DIR)")

if(WHEN STREQUAL "after")
  execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${stamp}" "${RECORD}" RESULT_VARIABLE differs)
  if(differs)
    file(REMOVE "${BINARY}")
    message(FATAL_ERROR "the profile in ${PROFILE_DIR} was trained again while this build ran, so some of "
                        "its code may have been compiled without the counts; ${BINARY} is removed: build again")
  endif()
  return()
endif()

if(NOT EXISTS "${stamp}")
  message(FATAL_ERROR "ORVANE_PROFILE=use: ${PROFILE_DIR} holds no finished training run; ${again}")
endif()
file(STRINGS "${stamp}" counts REGEX "\\.gcda$")
if(NOT counts)
  message(FATAL_ERROR "ORVANE_PROFILE=use: ${stamp} lists no count files (a training from before they were "
                      "listed); ${again}")
endif()
set(missing "")
foreach(name IN LISTS counts)
  if(NOT EXISTS "${PROFILE_DIR}/${name}")
    list(APPEND missing "${name}")
  endif()
endforeach()
if(missing)
  list(LENGTH missing gone)
  list(LENGTH counts all)
  list(GET missing 0 first)
  message(FATAL_ERROR "ORVANE_PROFILE=use: ${gone} of the ${all} count files of the training are gone from "
                      "${PROFILE_DIR} (${first} among them): the build would come out partly without its "
                      "profile; ${again}")
endif()

# Written only when it changes, so that bench is not compiled again on every build.
file(COPY_FILE "${stamp}" "${RECORD}" ONLY_IF_DIFFERENT)
set(text "#define ORVANE_PROFILE_USED \", profile-guided\"\n")
set(old "")
if(EXISTS "${RECORD}.h")
  file(READ "${RECORD}.h" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${RECORD}.h" "${text}")
endif()
