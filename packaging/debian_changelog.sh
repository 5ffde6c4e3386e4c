#!/bin/sh
# Writes the package's changelog in Debian's form for a native package, compressed as
# Debian keeps it (gzip -9n), from the project's CHANGELOG.md:
#
#   debian_changelog.sh CHANGELOG.md MAINTAINER_FILE OUT.gz
#
# MAINTAINER_FILE holds the package's contact, "Name <address>". Each entry of
# CHANGELOG.md, a heading "## VERSION (YYYY-MM-DD)" and its items "- text" (continued on
# lines indented by two spaces), becomes
#
#   orvane (VERSION) unstable; urgency=medium
#
#     * text
#       continued
#
#    -- Name <address>  Mon, 04 Jan 2027 12:00:00 +0000
#
# Anything before the first heading is the file's introduction and is left out. Any
# other line in an entry, a malformed heading, an entry without items or a line of more
# than 80 characters fails the run, so the package never gets a changelog that Debian's
# tools cannot read.
set -eu

[ $# -eq 3 ] || { echo "usage: debian_changelog.sh CHANGELOG.md MAINTAINER_FILE OUT.gz" >&2; exit 2; }
source=$1 out=$3
maintainer=$(cat "$2")
trap 'rm -f "$out.text" "$out.tmp"' EXIT

# Backquotes of Markdown's code spans mean nothing in a plain-text changelog.
sed 's/`//g' "$source" | LC_ALL=C awk -v source="$source" -v maintainer="$maintainer" '
function fail(message) {
  printf "debian_changelog.sh: %s: line %d: %s\n", source, NR, message > "/dev/stderr"
  failed = 1
  exit 1
}
function close_entry() {
  if (stamp == "") return
  if (items == 0) fail("the entry of " version " has no item")
  print ""
  print " -- " maintainer "  " stamp
}
function emit(text) {
  if (length(text) > 80) fail("more than 80 characters in the changelog: " text)
  print text
}
/^## / {
  if (entries > 0) { close_entry(); print "" }
  if ($0 !~ /^## [0-9]+(\.[0-9]+)* \([0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]\)$/)
    fail("\"" $0 "\" is not \"## VERSION (YYYY-MM-DD)\"")
  version = $2
  day = substr($3, 2, 10)
  command = "date -u -R -d \"" day " 12:00\" 2>/dev/null"
  stamp = ""
  command | getline stamp
  close(command)
  if (stamp == "") fail("no such day: " day)
  entries++
  items = 0
  emit("orvane (" version ") unstable; urgency=medium")
  print ""
  next
}
stamp == "" { next }
/^- / { items++; emit("  * " substr($0, 3)); next }
/^  [^ ]/ {
  if (items == 0) fail("a continued line before the first item")
  emit("    " substr($0, 3))
  next
}
/^$/ { next }
{ fail("\"" $0 "\" is neither an item nor its continuation") }
END {
  if (failed) exit 1
  if (entries == 0) fail("no entry \"## VERSION (YYYY-MM-DD)\"")
  close_entry()
}' >"$out.text"
gzip -9n <"$out.text" >"$out.tmp"
mv "$out.tmp" "$out"
