#!/bin/sh
# Checks a Debian package with lintian, Debian's own package checker, and fails on any
# error (E:) or warning (W:), and on the hardening and unneeded-section notes (I:) that
# Debian's own packages do not have either. Lintian's whole report is printed.
#
#   lintian_check.sh FILE.deb...
set -eu

[ $# -ge 1 ] || { echo "usage: lintian_check.sh FILE.deb..." >&2; exit 2; }
command -v lintian >/dev/null 2>&1 || { echo "FAIL: lintian is not installed (Debian's lintian)" >&2; exit 1; }

status=0
for deb in "$@"; do
  [ -f "$deb" ] || { echo "FAIL: no package $deb" >&2; exit 1; }
  # Lintian's status is 1 when it found an error, 2 when it could not check at all.
  report=$(lintian --display-info "$deb" 2>&1) || [ $? -eq 1 ] ||
    { printf '%s\n' "$report" >&2; echo "FAIL: lintian could not check $deb" >&2; exit 1; }
  printf '%s\n' "$report"
  bad=$(printf '%s\n' "$report" | grep -E '^[EW]: |^I: [^ ]+ (hardening-|binary-has-unneeded-section)') || true
  if [ -n "$bad" ]; then
    echo "FAIL: lintian on $deb:" >&2
    printf '%s\n' "$bad" >&2
    status=1
  else
    echo "ok: lintian finds no error, warning or hardening note in $(basename "$deb")"
  fi
done
exit $status
