#!/bin/sh
# Checks the 64-bit ARM build by running it under qemu-aarch64 beside this machine's build:
# the compile flags (no floating-point contraction anywhere, since ARM fuses a multiply
# and an add into one rounding by default), the Debian package, the system's calls behind
# src/util, bench, the evaluation of the test positions (its trace and its exact bits),
# the scripted UCI conversation and games between the two engines. The evaluation is
# bit-exact by design: any difference fails.
#
#   arm64_check.sh BUILD_DIR ARM64_DIR
# BUILD_DIR holds this machine's orvane, orvane-dev, orvane_cross_check and
# orvane_eval_bits; ARM64_DIR the ARM build with its package (make package-arm64).
set -eu

[ $# -eq 2 ] || { echo "usage: arm64_check.sh BUILD_DIR ARM64_DIR" >&2; exit 2; }
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
arm=$(cd "$2" && pwd)
. "$root/tests/cross/common.sh"

qemu=$(command -v qemu-aarch64) || fail "qemu-aarch64 is not installed (Debian's qemu-user)"
sysroot=/usr/aarch64-linux-gnu
deb=$(ls "$arm"/orvane_*_arm64.deb 2>/dev/null) || fail "no arm64 package in $arm (make package-arm64)"

work=$(mktemp -d "${TMPDIR:-/tmp}/orvane-arm64-XXXXXX")
trap 'rm -rf "$work"' EXIT

step "the compile flags"
for dir in "$arm" "$build"; do
  commands=$(grep -c '"command":' "$dir/compile_commands.json") || fail "no compile commands in $dir"
  exact=$(grep '"command":' "$dir/compile_commands.json" | grep -e '-ffp-contract=off' | grep -v -e '-ffast-math' -e '-ffp-contract=fast' -c) || true
  [ "$exact" -eq "$commands" ] || fail "$((commands - exact)) of $commands compiles in $dir lack -ffp-contract=off or allow contraction"
done
grep '"command":' "$arm/compile_commands.json" | grep -q -v -e '-march=armv8-a' && fail "a compile in $arm is not for -march=armv8-a"
echo "ok: every compile with -ffp-contract=off, the ARM ones for armv8-a"

step "the package"
control=$(dpkg-deb --field "$deb") || fail "$deb does not read as a package"
for field in "Package: orvane" "Architecture: arm64" "Section: games" "Depends: .*libc6 (>= "; do
  printf '%s\n' "$control" | grep -q "^$field" || fail "no '$field' in the control file: $control"
done
depends=$(printf '%s\n' "$control" | sed -n 's/^Depends: //p')
case $depends in *:arm64* | *-cross*) fail "Depends names the cross packages, not the target's: $depends" ;; esac
dpkg-deb -x "$deb" "$work/package"
pkg="$work/package/usr"
for file in games/orvane games/orvane-dev libexec/orvane/orvane share/orvane/eval share/doc/orvane/copyright; do
  [ -f "$pkg/$file" ] || fail "the package has no /usr/$file"
done
for binary in games/orvane-dev libexec/orvane/orvane; do
  described=$(file -b "$pkg/$binary")
  case $described in
    *"ARM aarch64"*stripped*) case $described in *"not stripped"*) fail "/usr/$binary is not stripped" ;; esac ;;
    *) fail "/usr/$binary is not a stripped ARM binary: $described" ;;
  esac
done
head -n 1 "$pkg/games/orvane" | grep -q '^#!/bin/sh' || fail "/usr/games/orvane is not the launcher script"
echo "ok: Architecture arm64, Depends: $depends"
engine="$pkg/libexec/orvane/orvane"
dev="$pkg/games/orvane-dev"
weights="$pkg/share/orvane"

step "the system's calls behind src/util"
"$qemu" -L "$sysroot" "$arm/orvane_system_check" >"$work/system.txt" 2>&1 || fail "$(cat "$work/system.txt")"
cat "$work/system.txt"

step "bench"
(cd "$root" && "$build/orvane-dev" bench 2>"$work/bench-native.log" >"$work/bench-native.txt") || fail "native bench"
(cd "$weights" && "$qemu" -L "$sysroot" "$dev" bench 2>"$work/bench-arm.log" >"$work/bench-arm.txt") ||
  fail "ARM bench: $(cat "$work/bench-arm.log")"
same "$work/bench-native.log" "$work/bench-arm.log" "the bench positions' node counts"
total() { sed -n 's/^bench: \([0-9]*\) nodes.*/\1/p' "$1"; }
[ -n "$(total "$work/bench-native.txt")" ] && [ "$(total "$work/bench-native.txt")" = "$(total "$work/bench-arm.txt")" ] ||
  fail "bench: $(cat "$work/bench-native.txt") here, $(cat "$work/bench-arm.txt") on ARM"
echo "ok: bench $(total "$work/bench-arm.txt") nodes on both ($(head -n 1 "$work/bench-arm.txt"))"

step "the evaluation of the test positions"
eval_positions "$work/eval.txt"
(cd "$root" && "$build/orvane-dev" eval --trace <"$work/eval.txt" >"$work/trace-native.txt") || fail "native eval --trace"
(cd "$weights" && "$qemu" -L "$sysroot" "$dev" eval --trace <"$work/eval.txt" >"$work/trace-arm.txt") || fail "ARM eval --trace"
same "$work/trace-native.txt" "$work/trace-arm.txt" "eval --trace"
(cd "$root" && "$build/orvane_eval_bits" --children <"$work/eval.txt" >"$work/bits-native.txt" 2>/dev/null) ||
  fail "native orvane_eval_bits"
(cd "$weights" && "$qemu" -L "$sysroot" "$arm/orvane_eval_bits" --children <"$work/eval.txt" >"$work/bits-arm.txt" 2>/dev/null) ||
  fail "ARM orvane_eval_bits"
same "$work/bits-native.txt" "$work/bits-arm.txt" "the evaluation's bits"
echo "ok: eval --trace of $(wc -l <"$work/eval.txt") positions alike, $(grep -c '^[^ ]' "$work/bits-arm.txt") with their children bit for bit"

check="$build/orvane_cross_check"
step "the scripted UCI conversation"
"$check" talk -- "$build/orvane" >"$work/talk-native.txt" || fail "the native engine failed the conversation"
"$check" talk --dir "$weights" -- "$qemu" -L "$sysroot" "$engine" >"$work/talk-arm.txt" || fail "the ARM engine failed the conversation"
same "$work/talk-native.txt" "$work/talk-arm.txt" "the conversation"
echo "ok: $(wc -l <"$work/talk-arm.txt") lines alike"

games=$(((CROSS_GAMES + 1) / 2))
step "games between the ARM engine and the native one, $games at $CROSS_GAME_NODES nodes a move"
"$check" games --dir "$weights" "$games" "$CROSS_GAME_NODES" -- "$qemu" -L "$sysroot" "$engine" -- "$build/orvane" \
  >"$work/games.txt" || fail "the games"
sed 's/^\(.\{160\}\).*/\1 .../' "$work/games.txt"

echo "arm64: all checks passed"
