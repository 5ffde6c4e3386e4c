# `make install` and the Debian package.
#
# The engine is installed out of PATH (LIBEXECDIR/orvane/orvane) and the shipped weights
# in DATADIR/orvane; on PATH (BINDIR) go the developer tool and the launcher `orvane`,
# which finds both relative to itself, so an install that is unpacked or moved elsewhere
# still starts. ORVANE_INSTALL_BINDIR is "bin" for a prefix install and "games" for the
# package.

include(GNUInstallDirs)
set(ORVANE_INSTALL_BINDIR "${CMAKE_INSTALL_BINDIR}" CACHE STRING "Where the launcher and orvane-dev go, under the prefix")
set(ORVANE_INSTALL_ENGINEDIR "${CMAKE_INSTALL_LIBEXECDIR}/orvane")
set(ORVANE_INSTALL_WEIGHTSDIR "${CMAKE_INSTALL_DATADIR}/orvane")
set(ORVANE_INSTALL_DOCDIR "${CMAKE_INSTALL_DATADIR}/doc/orvane")
foreach(dir ORVANE_INSTALL_BINDIR ORVANE_INSTALL_ENGINEDIR ORVANE_INSTALL_WEIGHTSDIR)
  if(IS_ABSOLUTE "${${dir}}")
    message(FATAL_ERROR "${dir}=${${dir}}: the launcher needs install folders relative to the prefix")
  endif()
endforeach()

file(RELATIVE_PATH ORVANE_LAUNCHER_ENGINE "/prefix/${ORVANE_INSTALL_BINDIR}" "/prefix/${ORVANE_INSTALL_ENGINEDIR}/orvane")
file(RELATIVE_PATH ORVANE_LAUNCHER_WEIGHTS "/prefix/${ORVANE_INSTALL_BINDIR}" "/prefix/${ORVANE_INSTALL_WEIGHTSDIR}")
if("${ORVANE_LAUNCHER_ENGINE}${ORVANE_LAUNCHER_WEIGHTS}" MATCHES "'")
  message(FATAL_ERROR "the install folders must not hold a single quote: the launcher quotes them with it")
endif()
configure_file(packaging/orvane.in launcher/orvane @ONLY)

install(TARGETS orvane DESTINATION "${ORVANE_INSTALL_ENGINEDIR}")
install(TARGETS orvane-dev DESTINATION "${ORVANE_INSTALL_BINDIR}")
install(PROGRAMS "${CMAKE_BINARY_DIR}/launcher/orvane" DESTINATION "${ORVANE_INSTALL_BINDIR}")
install(FILES eval DESTINATION "${ORVANE_INSTALL_WEIGHTSDIR}")
install(FILES README.md packaging/copyright DESTINATION "${ORVANE_INSTALL_DOCDIR}")
install(DIRECTORY docs/ DESTINATION "${ORVANE_INSTALL_DOCDIR}" FILES_MATCHING PATTERN "*.md")
# The binaries lose the compilers' notes (.comment) as Debian's packages do; a strip alone
# keeps them.
if(NOT CMAKE_OBJCOPY)
  message(FATAL_ERROR "no objcopy found beside the compiler")
endif()
install(CODE "
  foreach(binary \"${ORVANE_INSTALL_ENGINEDIR}/orvane\" \"${ORVANE_INSTALL_BINDIR}/orvane-dev\")
    execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
                            \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${binary}\"
                    RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR \"objcopy could not remove .comment from \${binary}\")
    endif()
  endforeach()")

include(cmake/version.cmake)

# The package's contact in Debian's form, "Name <address>": as Debian's own tools take
# it, DEBFULLNAME and DEBEMAIL when set (DEBEMAIL may also be "Name <address>" alone),
# otherwise this default, read again at each configuration. A contact of another form
# stops the configuration, so that no package gets a malformed one.
set(ORVANE_DEFAULT_MAINTAINER "Kelmarsh <orvane@kelmarsh.invalid>")
set(debemail "$ENV{DEBEMAIL}")
set(debfullname "$ENV{DEBFULLNAME}")
if(debemail MATCHES "^(.*[^ ]) *<(.*)>$")
  if(NOT debfullname)
    set(debfullname "${CMAKE_MATCH_1}")
  endif()
  set(debemail "${CMAKE_MATCH_2}")
endif()
if(debemail OR debfullname)
  set(ORVANE_MAINTAINER "${debfullname} <${debemail}>")
else()
  set(ORVANE_MAINTAINER "${ORVANE_DEFAULT_MAINTAINER}")
endif()
if(NOT ORVANE_MAINTAINER MATCHES "^[^<>,@\"]*[^<>,@\" ] <[^<>,@ ]+@[^<>,@ ]+\\.[^<>,@ .]+>$")
  message(FATAL_ERROR "the package's contact '${ORVANE_MAINTAINER}' is not 'Name <address>': set both DEBFULLNAME and DEBEMAIL (or DEBEMAIL='Name <address>'), or neither")
endif()
message(STATUS "The package's maintainer: ${ORVANE_MAINTAINER}")
include(cmake/package_docs.cmake)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orvane)
set(CPACK_PACKAGE_VERSION "${ORVANE_VERSION}")
set(CPACK_PACKAGE_VENDOR Kelmarsh)
set(CPACK_PACKAGE_CONTACT "${ORVANE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ORVANE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends comes from dpkg-shlibdeps, which reads what the binaries link.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "chess engine for the Universal Chess Interface")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Orvane plays standard chess and Chess960 for any chess GUI or match manager
that speaks UCI. It searches with up to 64 threads sharing one transposition
table and evaluates positions with a linear model whose weights it loads at
start-up.

The command orvane starts the engine next to its installed weights: give it to
the GUI as the engine's command. orvane-dev is the developer tool (perft,
bench, the evaluation inspector).

Orvane is free software under the GNU General Public License, version 3 or
later; /usr/share/doc/orvane/copyright states the terms.")
set(CPACK_RESOURCE_FILE_LICENSE "${CMAKE_SOURCE_DIR}/LICENSE")
if(CMAKE_CROSSCOMPILING)
  include(cmake/cross_package.cmake)
endif()
include(CPack)

# The install and the package, each started through the launcher from another folder.
foreach(mode prefix package)
  add_test(NAME install.${mode}
           COMMAND sh "${CMAKE_SOURCE_DIR}/tests/install/launcher_test.sh" ${mode} "${CMAKE_BINARY_DIR}" "${ORVANE_INSTALL_BINDIR}")
  set_tests_properties(install.${mode} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)
endforeach()
