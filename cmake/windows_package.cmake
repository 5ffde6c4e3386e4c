# The Windows zip (make windows-package): one folder holding orvane.exe, the weights it
# reads from its working directory, the licence and README.txt, which says how to add the
# engine to a GUI. The text files get Windows line ends.

include(cmake/version.cmake)

set(ORVANE_WINDOWS_TEXT_DIR "${CMAKE_BINARY_DIR}/windows-text")
configure_file(packaging/windows/README.txt.in "${ORVANE_WINDOWS_TEXT_DIR}/README.txt" @ONLY NEWLINE_STYLE CRLF)
file(READ LICENSE licence)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS LICENSE)
string(REPLACE "\n" "\r\n" licence "${licence}")
file(WRITE "${ORVANE_WINDOWS_TEXT_DIR}/LICENSE.txt" "${licence}")

install(TARGETS orvane RUNTIME DESTINATION .)
install(FILES eval "${ORVANE_WINDOWS_TEXT_DIR}/README.txt" "${ORVANE_WINDOWS_TEXT_DIR}/LICENSE.txt" DESTINATION .)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME orvane)
set(CPACK_PACKAGE_VERSION "${ORVANE_VERSION}")
set(CPACK_PACKAGE_VENDOR Kelmarsh)
set(CPACK_PACKAGE_FILE_NAME "orvane-${ORVANE_VERSION}-windows-x86-64")
set(CPACK_STRIP_FILES ON)
include(CPack)
