#!/bin/sh
# Installs Orvane into a fresh temporary folder and starts it through the launcher from
# elsewhere: through a relative link on PATH, after moving the whole install, and with an
# argument that a careless script would run. The engine only answers "uci" and
# "isready" if the launcher found it and entered the folder of its weights.
#
#   launcher_test.sh prefix  BUILD_DIR BINDIR   install with cmake --install
#   launcher_test.sh package BUILD_DIR BINDIR   make the .deb with cpack, unpack it
#   launcher_test.sh deb     FILE.deb  BINDIR   unpack a .deb made before
# BINDIR is where the launcher lies under the prefix (bin, or games in the package).
set -eu

usage() {
  echo "usage: launcher_test.sh prefix|package BUILD_DIR BINDIR | deb FILE.deb BINDIR" >&2
  exit 2
}
[ $# -eq 3 ] || usage
mode=$1 source=$2 bindir=$3

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

work=$(mktemp -d "${TMPDIR:-/tmp}/orvane-install-XXXXXX")
trap 'rm -rf "$work"' EXIT
# Spaces in every folder name, so that an unquoted path breaks the launcher.
elsewhere="$work/some where"
mkdir "$elsewhere"

# Starts COMMAND in the folder without weights, with "uci", "isready" and "quit", and
# checks the replies.
check_engine() {
  what=$1
  shift
  out=$(cd "$elsewhere" && printf 'uci\nisready\nquit\n' | "$@" 2>"$work/stderr") ||
    fail "$what: exit status $?: $(cat "$work/stderr")"
  for line in "id name Orvane" uciok readyok; do
    printf '%s\n' "$out" | grep -q "^$line" || fail "$what: no '$line' in: $out $(cat "$work/stderr")"
  done
}

# Checks the tree under ROOT/PREFIX_PATH: the files in place, the launcher by its own
# path, by a relative link found on PATH, and moved with its whole install.
check_tree() {
  root=$1 prefix=$2
  for file in "$bindir/orvane" "$bindir/orvane-dev" libexec/orvane/orvane share/orvane/eval \
              share/man/man6/orvane.6.gz share/man/man6/orvane-dev.6.gz share/doc/orvane/changelog.gz; do
    [ -f "$root$prefix/$file" ] || fail "$mode: $prefix/$file is not installed"
  done
  for file in "$bindir/orvane-dev" libexec/orvane/orvane; do
    if readelf -S "$root$prefix/$file" | grep -q '\.comment'; then
      fail "$mode: $prefix/$file keeps the compiler's .comment section"
    fi
  done
  check_engine "launcher" "$root$prefix/$bindir/orvane"
  # shellcheck disable=SC2016 # the words are meant literally: nothing may run them
  check_engine "launcher with an argument" "$root$prefix/$bindir/orvane" '$(touch evaluated)' '`touch evaluated`'
  [ -z "$(find "$work" -name evaluated)" ] || fail "the launcher evaluated its arguments"

  mkdir "$work/on path"
  ln -s "../$(basename "$root")$prefix/$bindir/orvane" "$work/on path/orvane"
  check_engine "launcher by a link on PATH" env PATH="$work/on path:$PATH" orvane

  mv "$root" "$work/moved install"
  check_engine "launcher of a moved install" "$work/moved install$prefix/$bindir/orvane"
}

case $mode in
  prefix)
    cmake --install "$source" --prefix "$work/the install" >/dev/null
    check_tree "$work/the install" ""
    ;;
  package | deb)
    command -v dpkg-deb >/dev/null 2>&1 || { echo "dpkg-deb is missing: skipped"; exit 77; }
    deb=$source
    if [ "$mode" = package ]; then
      # Without the package tools, the dependencies cannot be found; the rest is tested.
      shlibdeps=ON
      command -v dpkg-shlibdeps >/dev/null 2>&1 && command -v file >/dev/null 2>&1 || shlibdeps=OFF
      cpack -G DEB --config "$source/CPackConfig.cmake" -B "$work/package" \
        -D CPACK_DEBIAN_PACKAGE_SHLIBDEPS=$shlibdeps >"$work/cpack.log" 2>&1 ||
        fail "cpack: $(cat "$work/cpack.log")"
      deb=$(ls "$work"/package/*.deb)
    fi
    control=$(dpkg-deb --field "$deb") || fail "$deb does not read as a package"
    for field in "Package: orvane" "Section: games" "Description: "; do
      printf '%s\n' "$control" | grep -q "^$field" || fail "no '$field' in the control file: $control"
    done
    if [ "$mode" = deb ] || [ "$shlibdeps" = ON ]; then
      printf '%s\n' "$control" | grep -q "^Depends: .*libc6" || fail "no libc6 in Depends: $control"
    fi
    dpkg-deb --contents "$deb" | grep "/usr/share/doc/orvane/copyright$" >/dev/null || fail "no copyright file in $deb"
    dpkg-deb -x "$deb" "$work/the package"
    grep -q "^License: GPL-3+$" "$work/the package/usr/share/doc/orvane/copyright" ||
      fail "the copyright file in $deb does not grant the GPL-3+"
    check_tree "$work/the package" /usr
    ;;
  *) usage ;;
esac
echo "$mode: the launcher starts the engine"
