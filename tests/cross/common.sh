# Shared by the checks of tests/cross: sourced with `root` (the project) and `build` (this
# machine's build) set.

BENCH_DEPTH=12
CROSS_GAMES=${CROSS_GAMES:-4}
CROSS_GAME_NODES=${CROSS_GAME_NODES:-5000}

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

step() { echo "== $*"; }

# Fails with the first differences when the two files differ.
same() {
  if ! cmp -s "$1" "$2"; then
    diff -u "$1" "$2" | head -n 40 >&2
    fail "$3 differ: $1 (this machine's) and $2"
  fi
}

# The positions of orvane-dev bench, one FEN a line, taken from its source; their count
# must be the one the tool searches.
bench_positions() {
  sed -n '/POSITIONS\[\] = {/,/^};/p' "$root/tools/bench.cpp" | grep -o '"[^"]*"' | tr -d '"' >"$1"
  searched=$(cd "$root" && "$build/orvane-dev" bench 1 2>&1 >/dev/null | grep -c '^position')
  [ "$(wc -l <"$1")" -eq "$searched" ] || fail "read $(wc -l <"$1") bench positions from tools/bench.cpp, bench searches $searched"
}

# The test positions: those of the move generator's tests, then the bench's.
eval_positions() {
  grep -v '^#' "$root/tests/data/perft.txt" | cut -d' ' -f3- | grep . >"$1"
  bench_positions "$1.bench"
  cat "$1.bench" >>"$1"
}
