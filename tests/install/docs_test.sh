#!/bin/sh
# Checks the manual pages and the changelog of a build (cmake/package_docs.cmake):
# - both pages render with man at 80 columns without a single warning, and the
#   compressed ones that are installed hold the same;
# - orvane-dev(6) has an entry for every command that `orvane-dev help` lists, so that
#   the page never lacks one the tool has;
# - orvane(6) gives every option the engine announces to "uci" with its range and its
#   default;
# - the changelog reads as a Debian changelog whose newest entry is the engine's version,
#   signed by the package's maintainer.
#
#   docs_test.sh BUILD_DIR ENGINE ORVANE_DEV
set -eu

[ $# -eq 3 ] || { echo "usage: docs_test.sh BUILD_DIR ENGINE ORVANE_DEV" >&2; exit 2; }
build=$1 engine=$2 dev=$3
root=$(cd "$(dirname "$0")/../.." && pwd)
command -v man >/dev/null 2>&1 || { echo "man is missing: skipped"; exit 77; }

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

work=$(mktemp -d "${TMPDIR:-/tmp}/orvane-docs-XXXXXX")
trap 'rm -rf "$work"' EXIT

# Renders PAGE as plain text into OUT; any warning of man or groff fails.
render() {
  LC_ALL=C MANWIDTH=80 man --warnings -l "$1" >"$2" 2>"$work/warnings" || fail "man could not render $1: $(cat "$work/warnings")"
  [ ! -s "$work/warnings" ] || fail "man warns on $1: $(cat "$work/warnings")"
  [ -s "$2" ] || fail "man rendered nothing of $1"
}
for page in orvane orvane-dev; do
  render "$build/man/$page.6" "$work/$page.txt"
  zcat "$build/man/$page.6.gz" | cmp -s - "$build/man/$page.6" || fail "$build/man/$page.6.gz is not $page.6 compressed"
done

# The commands are the lines "  NAME  summary" under "commands:" in the tool's help; in
# the page each is a tagged paragraph of its own.
commands=$("$dev" help | sed -n '/^commands:/,$s/^  \([a-z][a-z0-9-]*\)  .*/\1/p')
[ "$(printf '%s\n' "$commands" | wc -l)" -ge 10 ] || fail "too few commands read from 'orvane-dev help': $commands"
for command in $commands; do
  sed 's/\\-/-/g' "$build/man/orvane-dev.6" | grep -A1 '^\.TP$' | grep -qx -- "$command" ||
    fail "orvane-dev(6) has no entry for the command '$command'"
done
grep -q "^ *$(printf '%s\n' "$commands" | tail -n 1)" "$work/orvane-dev.txt" || fail "the rendered orvane-dev(6) lacks its last command"

# The engine reads its weights from its working directory.
options=$(cd "$root" && printf 'uci\nquit\n' | "$engine" | sed -n 's/^option name //p')
[ "$(printf '%s\n' "$options" | wc -l)" -eq 5 ] || fail "the engine did not announce its five options: $options"
text=$(tr -s ' \n' '  ' <"$work/orvane.txt")
printf '%s\n' "$options" | while IFS= read -r option; do
  name=${option%% type *}
  grep -A1 '^\.TP$' "$build/man/orvane.6" | grep -qxF ".B $name" || fail "orvane(6) has no entry for the option '$name'"
  case $option in
    *" type spin default "*)
      set -- ${option#* type spin default }
      [ "$2 $4" = "min max" ] || fail "cannot read the option line '$option'"
      range="from $3 to $5, default $1"
      ;;
    *" type check default "*) range="default ${option#* type check default }" ;;
    *) fail "an option of an unknown type: $option" ;;
  esac
  case $text in
    *" $name "*"$range"*) ;;
    *) fail "orvane(6) does not give '$range' for '$name'" ;;
  esac
done

command -v dpkg-parsechangelog >/dev/null 2>&1 || { echo "dpkg-parsechangelog is missing: the changelog is not checked"; exit 0; }
zcat "$build/doc/changelog.gz" >"$work/changelog" || fail "$build/doc/changelog.gz is no gzip file"
fields=$(dpkg-parsechangelog -l "$work/changelog" 2>"$work/complaints") || fail "the changelog does not parse: $(cat "$work/complaints")"
[ ! -s "$work/complaints" ] || fail "dpkg-parsechangelog complains: $(cat "$work/complaints")"
version=$(printf 'uci\nquit\n' | (cd "$root" && "$engine") | sed -n 's/^id name Orvane //p')
maintainer=$(cat "$build/doc/maintainer")
for field in "Source: orvane" "Version: $version" "Maintainer: $maintainer" "Distribution: unstable"; do
  printf '%s\n' "$fields" | grep -qxF "$field" || fail "no '$field' in the changelog's newest entry: $fields"
done
echo "ok: both manual pages render without warnings and list every command and option; the changelog is $version's"
