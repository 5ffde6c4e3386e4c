#!/bin/sh
# Runs the documented examples, as a new user would, on a fresh clone:
#
#   tests/docs/check_examples.sh [BUILD_DIR]      (default: build)
#
# Every fenced `sh` block of the committed Markdown files carries one of three markers
# on the line just before it, HTML comments that Markdown does not show:
#
#   <!-- runnable -->         this check runs the block
#   <!-- excerpt -->          a record of what was run, or a part of a longer procedure
#   <!-- not run: REASON -->  a whole command this check does not run (it needs root, a
#                             cluster or an outside program, builds for minutes, or runs
#                             for hours)
#
# A `sh` block without a marker, a marker before anything else, and a block of another
# kind that starts with a command fail the check. The runnable blocks of each page run
# in their order, one after another, in the root of a clone of HEAD of their own (so the
# committed text is what runs, and a block may use the files an earlier block of its
# page made, but nothing another page made), with BUILD_DIR's orvane, orvane-dev and
# orvane_tests linked into the clone's build/. Each runs under `sh -eu` with no standard
# input, and any failure fails the check. The blocks run at a small size, by these
# substitutions (a block's `\` continuations joined first):
#
#   --games N       2          (and --gate-games 2 added to a train command without it)
#   --gate-games N  2          --gate GAMES   2
#   --count N       6          --generations N   1
#   --pairs N       2
#   --nodes, --gate-nodes, --teacher-nodes N from 10000 on   5000
#   --depth, --teacher-depth N from 10 on                    8
#   --threads N, --concurrency N, --jobs N    2
#   --tc, --gate-tc BASE+INC   1+0.01
#   ORVANE_STRESS_COMMANDS=N   300
#   /usr/games/stockfish       build/orvane, when Stockfish is not installed
#
# The check prints each block it ran with its time; a failed block is shown as it ran,
# with the end of its output, and its clone is kept.
set -eu

root=$(cd "$(dirname "$0")/../.." && pwd)
build_arg=${1:-build}
case $build_arg in /*) build=$build_arg ;; *) build=$root/$build_arg ;; esac
for program in orvane orvane-dev orvane_tests; do
  if [ ! -x "$build/$program" ]; then
    echo "check_examples.sh: $build/$program is missing: build orvane, orvane-dev and orvane_tests first" >&2
    exit 2
  fi
done
# CI may run as another user than the one who owns the tree.
git() { command git -c safe.directory='*' "$@"; }
commit=$(git -C "$root" rev-parse HEAD)
work=$(mktemp -d "${TMPDIR:-/tmp}/orvane-docs.XXXXXX")
keep=""
cleanup() { [ -n "$keep" ] || rm -rf "$work"; }
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# A clone of HEAD in DIR.
clone() {
  git clone --quiet --no-checkout --upload-pack="git -c safe.directory='*' upload-pack" "$root" "$1"
  git -C "$1" checkout --quiet --detach "$commit"
}

clone "$work/docs"
mkdir "$work/blocks"

# Reads every committed Markdown file, checks the markers, writes each runnable block to
# blocks/N.sh and lists it in blocks/list as "N FILE LINE", in the order of the pages.
(cd "$work/docs" && git ls-files '*.md') >"$work/pages"
status=0
(cd "$work/docs" && awk -v out="$work/blocks" '
  function fail(line, text) { printf "%s:%d: %s\n", FILENAME, line, text > "/dev/stderr"; bad = 1 }
  FNR == 1 {
    if (pending) fail(pending_line, "a marker that no block follows")
    pending = ""; in_block = 0; previous = ""
  }
  in_block {
    if ($0 ~ /^[ \t]*```[ \t]*$/) {
      in_block = 0
      if (kind == "runnable") close(file)
      # A block of output that starts with a command is a command block left untagged.
      if (!shell && first ~ /^[ \t]*(build\/|make |sudo |cmake |orvane-dev )/)
        fail(block_line, "a block that starts with a command: tag it sh and mark it")
      previous = ""
      next
    }
    if (first == "") first = $0
    if (kind == "runnable") {
      text = $0
      if (substr(text, 1, length(indent)) == indent) text = substr(text, length(indent) + 1)
      print text > file
    }
    next
  }
  /^[ \t]*```/ {
    match($0, /^[ \t]*/); indent = substr($0, 1, RLENGTH)
    lang = $0; sub(/^[ \t]*```+[ \t]*/, "", lang); sub(/[ \t].*$/, "", lang)
    kind = ""
    if (previous ~ /<!-- runnable -->/) kind = "runnable"
    else if (previous ~ /<!-- excerpt -->/) kind = "excerpt"
    else if (previous ~ /<!-- not run: [^>]+ -->/) kind = "not run"
    pending = ""
    shell = (lang == "sh" || lang == "bash" || lang == "shell" || lang == "console")
    if (shell && kind == "") fail(FNR, "a sh block without a marker (<!-- runnable -->, <!-- excerpt --> or <!-- not run: REASON -->)")
    if (!shell && kind != "") fail(FNR, "a marker before a block that is not sh")
    if (kind == "runnable") {
      count += 1; file = out "/" count ".sh"
      printf "%d %s %d\n", count, FILENAME, FNR > (out "/list")
      printf "" > file
    }
    if (kind != "") marked[kind] += 1
    in_block = 1; first = ""; block_line = FNR
    next
  }
  {
    if (pending && $0 !~ /^[ \t]*$/) { fail(pending_line, "a marker that no block follows"); pending = "" }
    if ($0 ~ /^[ \t]*<!-- (runnable|excerpt|not run:[^>]*) -->[ \t]*$/) { pending = $0; pending_line = FNR }
    previous = $0
  }
  END {
    if (pending) fail(pending_line, "a marker that no block follows")
    printf "docs: %d runnable blocks, %d excerpts, %d not run\n", marked["runnable"], marked["excerpt"], marked["not run"]
    exit bad
  }' $(cat "$work/pages")) || status=1
[ $status -eq 0 ] || { echo "check_examples.sh: the markers above are wrong" >&2; exit 1; }
[ -f "$work/blocks/list" ] || exit 0

stockfish=/usr/games/stockfish
[ -x "$stockfish" ] && teacher=$stockfish || teacher=build/orvane

# The block as it runs: continuations joined, then the small sizes.
small() {
  sed -e ':a' -e '/\\$/N' -e 's/\\\n[ \t]*/ /' -e 'ta' "$1" | sed -E \
    -e 's/--games [0-9]+/--games 2/g' \
    -e 's/--gate-games [0-9]+/--gate-games 2/g' \
    -e 's/--gate [0-9]+( |$)/--gate 2\1/g' \
    -e '/orvane-dev train /{/--gate-games|--gate [0-9]/!s/--games 2/--games 2 --gate-games 2/;}' \
    -e 's/--count [0-9]+/--count 6/g' \
    -e 's/--generations [0-9]+/--generations 1/g' \
    -e 's/--pairs [0-9]+/--pairs 2/g' \
    -e 's/--((gate-|teacher-)?nodes) [0-9]{5,}/--\1 5000/g' \
    -e 's/--((teacher-)?depth) [0-9]{2,}/--\1 8/g' \
    -e 's/--(threads|concurrency|jobs) [0-9]+/--\1 2/g' \
    -e 's/--(tc|gate-tc) [0-9.]+\+[0-9.]+/--\1 1+0.01/g' \
    -e 's/ORVANE_STRESS_COMMANDS=[0-9]+/ORVANE_STRESS_COMMANDS=300/g' \
    -e "s|/usr/games/stockfish|$teacher|g"
}

failed=0
page=""
start=$(date +%s)
while read -r n file line; do
  if [ "$file" != "$page" ]; then
    page=$file
    dir=$work/page-$n
    clone "$dir"
    mkdir -p "$dir/build"
    for program in orvane orvane-dev orvane_tests; do ln -s "$build/$program" "$dir/build/$program"; done
  fi
  small "$work/blocks/$n.sh" >"$work/blocks/$n.run"
  began=$(date +%s)
  if (cd "$dir" && timeout 600 sh -eu "$work/blocks/$n.run" </dev/null >"$work/blocks/$n.log" 2>&1); then
    echo "ran $file:$line ($(($(date +%s) - began)) s)"
  else
    code=$?
    failed=$((failed + 1))
    keep=yes
    echo "FAILED $file:$line with status $code, as it ran in $dir:"
    sed 's/^/    /' "$work/blocks/$n.run"
    echo "  the end of its output:"
    tail -n 20 "$work/blocks/$n.log" | sed 's/^/    /'
  fi
done <"$work/blocks/list"

total=$(wc -l <"$work/blocks/list")
if [ $failed -gt 0 ]; then
  echo "docs: $failed of $total runnable blocks failed ($(($(date +%s) - start)) s); the clones are kept in $work" >&2
  exit 1
fi
echo "docs: all $total runnable blocks ran ($(($(date +%s) - start)) s)"
