#!/bin/sh
# The profile-guided build's own checks (cmake/profile_check.cmake, cmake/profile_build.sh),
# on a made-up training's folder, without compiling or training anything:
#   1. a use build whose stamp lists a count file that is gone stops before it compiles,
#      and tells bench nothing; with every count there it goes on, and bench is told that
#      the build is profile-guided;
#   2. a binary linked after the profile was trained again under it is removed;
#   3. profile_build.sh in a build folder whose lock another run holds is refused at once.
#
#   check.sh    (run by the suite)
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/orvane-profile-check-XXXXXX")
trap 'rm -rf "$work"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# The file's text on one line, as cmake's messages wrap theirs.
said() { tr '\n' ' ' <"$1" | tr -s ' '; }

profile=$work/profile
build=$work/build
mkdir -p "$profile"
engine='CMakeFiles#orvane_engine.dir#src#engine#search_entry.cpp.gcda'
tool='CMakeFiles#orvane-dev.dir#tools#bench.cpp.gcda'
printf '%s\n' "$tool" "$engine" >"$profile/trained"
: >"$profile/$tool"
cmake -S "$root" -B "$build" -DORVANE_TESTS=OFF -DORVANE_PROFILE=use -DORVANE_PROFILE_DIR="$profile" \
  >"$work/configure.log" 2>&1 || { cat "$work/configure.log" >&2; fail "the use build did not configure"; }

# 1. The counts checked before anything is compiled.
if cmake --build "$build" --target orvane_profile_check >"$work/check.log" 2>&1; then
  fail "a use build went on with a count file of its training gone"
fi
said "$work/check.log" | grep -qF "1 of the 2 count files of the training are gone from $profile ($engine among them)" ||
  fail "the check did not name the count file gone: $(cat "$work/check.log")"
[ ! -e "$build/profile-used.h" ] || fail "bench was told the build is profile-guided, its counts gone"
: >"$profile/$engine"
cmake --build "$build" --target orvane_profile_check >"$work/check.log" 2>&1 ||
  fail "the check refused a training with every count there: $(cat "$work/check.log")"
grep -q '", profile-guided"' "$build/profile-used.h" || fail "bench was not told the build is profile-guided"

# 2. Once linked, the training must be the one checked.
after() {
  cmake -DPROFILE_DIR="$profile" -DRECORD="$build/profile-used" -DWHEN=after -DBINARY="$work/binary" \
    -P "$root/cmake/profile_check.cmake" >"$work/after.log" 2>&1
}
: >"$work/binary"
after || fail "the check after the link refused the training it checked before: $(cat "$work/after.log")"
[ -e "$work/binary" ] || fail "the check after the link removed a binary of the training it checked"
echo "$tool" >>"$profile/trained"
if after; then fail "a binary linked after the profile was trained again was kept"; fi
said "$work/after.log" | grep -q "was trained again while this build ran" || fail "no reason given: $(cat "$work/after.log")"
[ ! -e "$work/binary" ] || fail "the binary linked after the profile was trained again is still there"

# 3. One run of profile_build.sh per build folder.
if flock "$build/profile.lock" sh "$root/cmake/profile_build.sh" "$build" >"$work/second.log" 2>&1; then
  fail "profile_build.sh ran while another held its build folder's lock"
fi
grep -q "another profile-guided build runs in $build" "$work/second.log" ||
  fail "the second profile_build.sh did not say why it was refused: $(cat "$work/second.log")"
echo "profile check passed"
