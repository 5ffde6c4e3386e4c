# The hardening of Debian's own packages (what dpkg-buildflags gives with hardening=+all),
# for every build of this system's programs, so that what is tested and measured is what
# is installed and packaged:
#   -D_FORTIFY_SOURCE=2          libc's checked variants of the copy and print calls
#   -fstack-protector-strong     a guard word on the stack of functions with local arrays
#   -Wformat -Werror=format-security   no print call with a format that is not a literal
#   -Wl,-z,relro -Wl,-z,now      relocations resolved at start-up and made read-only
#   PIE                          a position-independent executable
# None changes a search or an evaluation bit. docs/speed.md gives their cost on bench.
# Windows builds and the sanitizer and fuzzing builds go without them: the sanitizers
# check the same calls themselves, and MinGW would need a library of its own for them.

option(ORVANE_HARDEN "Build with the hardening flags of Debian's packages" ON)
if(NOT ORVANE_HARDEN OR WIN32 OR ORVANE_SANITIZE OR ORVANE_FUZZ)
  return()
endif()

add_compile_definitions(_FORTIFY_SOURCE=2)
add_compile_options(-fstack-protector-strong -Wformat -Werror=format-security)
add_link_options(-Wl,-z,relro -Wl,-z,now)
# Debian's compilers make position-independent executables unless told otherwise, and
# dpkg-buildflags then adds nothing for it; another compiler is asked for -fPIE and -pie.
# (CMake's POSITION_INDEPENDENT_CODE would compile the libraries with -fPIC, whose calls
# between functions may not be inlined, for no gain in the executables.)
include(CheckCXXSourceCompiles)
check_cxx_source_compiles("#ifndef __PIE__\n#error not PIE\n#endif\nint main() { return 0; }" ORVANE_COMPILER_DEFAULT_PIE)
if(NOT ORVANE_COMPILER_DEFAULT_PIE)
  add_compile_options(-fPIE)
  add_link_options(-pie)
endif()
