# The manual pages and the changelog that `make install` and the Debian package install,
# made in the build (target orvane_docs, part of every build) and compressed as Debian
# keeps them, gzip -9n (the most compression, no name or time stamp):
#   man/orvane.6.gz       from packaging/orvane.6.in, written by hand
#   man/orvane-dev.6.gz   by Debian's help2man from `orvane-dev help`, so that it lists
#                         exactly the tool's commands, with packaging/orvane-dev.h2m's
#                         sections around them
#   doc/changelog.gz      CHANGELOG.md in Debian's form for a native package
# A cross build runs its orvane-dev through CMAKE_CROSSCOMPILING_EMULATOR for the help.
# Both pages carry the date of CHANGELOG.md's newest entry, whose version must be the
# engine's.

find_program(ORVANE_HELP2MAN help2man)
find_program(ORVANE_GZIP gzip)
if(NOT ORVANE_HELP2MAN OR NOT ORVANE_GZIP)
  message(FATAL_ERROR "the manual pages need help2man and gzip (Debian's help2man and gzip; make deps installs them)")
endif()

set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/CHANGELOG.md")
file(STRINGS "${CMAKE_SOURCE_DIR}/CHANGELOG.md" newest REGEX "^## " LIMIT_COUNT 1)
if(NOT newest MATCHES "^## ([0-9.]+) \\(([0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9])\\)$")
  message(FATAL_ERROR "CHANGELOG.md: the newest entry's heading '${newest}' is not '## VERSION (YYYY-MM-DD)'")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL ORVANE_VERSION)
  message(FATAL_ERROR "CHANGELOG.md's newest entry is ${CMAKE_MATCH_1}, the engine is ${ORVANE_VERSION}: give the version an entry")
endif()
set(ORVANE_RELEASE_DATE "${CMAKE_MATCH_2}")
execute_process(COMMAND date -u -d "${ORVANE_RELEASE_DATE} 12:00" +%s
                OUTPUT_VARIABLE release_epoch OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "CHANGELOG.md: no such day: ${ORVANE_RELEASE_DATE}")
endif()

set(man "${CMAKE_BINARY_DIR}/man")
set(doc "${CMAKE_BINARY_DIR}/doc")
file(MAKE_DIRECTORY "${man}" "${doc}")

configure_file(packaging/orvane.6.in "${man}/orvane.6" @ONLY)

# help2man names the page after the program it runs, so a cross build's wrapper around
# the emulator is called orvane-dev too.
if(CMAKE_CROSSCOMPILING)
  if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
    message(FATAL_ERROR "a cross build makes orvane-dev(6) from the tool's help: its toolchain must set CMAKE_CROSSCOMPILING_EMULATOR")
  endif()
  set(emulator "")
  foreach(word IN LISTS CMAKE_CROSSCOMPILING_EMULATOR)
    string(APPEND emulator "'${word}' ")
  endforeach()
  file(GENERATE OUTPUT "${man}/help/orvane-dev"
       CONTENT "#!/bin/sh\nexec ${emulator}'$<TARGET_FILE:orvane-dev>' \"$@\"\n"
       FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  set(help_program "${man}/help/orvane-dev")
else()
  set(help_program "$<TARGET_FILE:orvane-dev>")
endif()
add_custom_command(
  OUTPUT "${man}/orvane-dev.6"
  COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${release_epoch}
          "${ORVANE_HELP2MAN}" --no-info --section=6 "--version-string=${ORVANE_VERSION}"
          "--name=developer tool of the Orvane chess engine"
          "--include=${CMAKE_SOURCE_DIR}/packaging/orvane-dev.h2m"
          "--output=${man}/orvane-dev.6" "${help_program}"
  DEPENDS orvane-dev "${CMAKE_SOURCE_DIR}/packaging/orvane-dev.h2m"
  COMMENT "orvane-dev(6) from the tool's help"
  VERBATIM)

# The package's contact, in Debian's form "Name <address>"; see cmake/install.cmake.
file(CONFIGURE OUTPUT "${doc}/maintainer" CONTENT "${ORVANE_MAINTAINER}\n")
add_custom_command(
  OUTPUT "${doc}/changelog.gz"
  COMMAND sh "${CMAKE_SOURCE_DIR}/packaging/debian_changelog.sh"
          "${CMAKE_SOURCE_DIR}/CHANGELOG.md" "${doc}/maintainer" "${doc}/changelog.gz"
  DEPENDS "${CMAKE_SOURCE_DIR}/CHANGELOG.md" "${CMAKE_SOURCE_DIR}/packaging/debian_changelog.sh" "${doc}/maintainer"
  COMMENT "the Debian changelog from CHANGELOG.md"
  VERBATIM)

foreach(page orvane orvane-dev)
  add_custom_command(
    OUTPUT "${man}/${page}.6.gz"
    COMMAND "${ORVANE_GZIP}" -9nkf "${man}/${page}.6"
    DEPENDS "${man}/${page}.6"
    VERBATIM)
endforeach()
add_custom_target(orvane_docs ALL
  DEPENDS "${man}/orvane.6.gz" "${man}/orvane-dev.6.gz" "${doc}/changelog.gz")

install(FILES "${man}/orvane.6.gz" "${man}/orvane-dev.6.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man6")
install(FILES "${doc}/changelog.gz" DESTINATION "${ORVANE_INSTALL_DOCDIR}")

add_test(NAME install.docs
         COMMAND sh "${CMAKE_SOURCE_DIR}/tests/install/docs_test.sh" "${CMAKE_BINARY_DIR}" "$<TARGET_FILE:orvane>" "$<TARGET_FILE:orvane-dev>")
set_tests_properties(install.docs PROPERTIES SKIP_RETURN_CODE 77)
