#!/bin/sh
# Checks the Windows zip by running its engine under wine64 beside this machine's build:
# the zip's files, that orvane.exe needs no library beside the system's, the system's
# calls behind src/util, the scripted UCI conversation, the bench positions searched through "go depth", the refused Hash, the
# evaluation's exact bits and games between the two engines. Any difference fails.
#
#   windows_check.sh BUILD_DIR WINDOWS_DIR
# BUILD_DIR holds this machine's orvane, orvane-dev, orvane_cross_check and
# orvane_eval_bits; WINDOWS_DIR the Windows build with its zip (make windows-package).
set -eu

[ $# -eq 2 ] || { echo "usage: windows_check.sh BUILD_DIR WINDOWS_DIR" >&2; exit 2; }
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
windows=$(cd "$2" && pwd)
wine=/usr/lib/wine/wine64
. "$root/tests/cross/common.sh"

[ -x "$wine" ] || fail "wine64 is not installed ($wine)"
zip=$(ls "$windows"/orvane-*-windows-x86-64.zip 2>/dev/null) || fail "no zip in $windows (make windows-package)"
version=$(basename "$zip" -windows-x86-64.zip)
version=${version#orvane-}

work=$(mktemp -d "${TMPDIR:-/tmp}/orvane-windows-XXXXXX")
# Wine keeps its own Windows folder; a fresh one each run, so nothing of an earlier run
# or of the user's own is used.
export WINEPREFIX="$work/wine" WINEDEBUG=-all
cleanup() {
  [ -d "$WINEPREFIX" ] && /usr/lib/wine/wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

step "the zip"
(cd "$work" && cmake -E tar xf "$zip") || fail "$zip does not unpack"
folder="$work/orvane-$version-windows-x86-64"
[ -d "$folder" ] || fail "the zip has no folder orvane-$version-windows-x86-64"
listed=$(cd "$work" && find "orvane-$version-windows-x86-64" -type f | sort | tr '\n' ' ')
expected="orvane-$version-windows-x86-64/LICENSE.txt orvane-$version-windows-x86-64/README.txt orvane-$version-windows-x86-64/eval orvane-$version-windows-x86-64/orvane.exe "
[ "$listed" = "$expected" ] || fail "the zip holds: $listed; expected: $expected"
cmp -s "$folder/eval" "$root/eval" || fail "the zip's eval is not the project's"
for text in README.txt LICENSE.txt; do
  awk '!/\r$/ { bad = 1 } END { exit bad }' "$folder/$text" || fail "$text does not end every line in CR LF"
done
grep -q "Orvane $version" "$folder/README.txt" || fail "README.txt does not name Orvane $version"
echo "ok: orvane.exe, eval, LICENSE.txt and README.txt in orvane-$version-windows-x86-64, text with CR LF"

step "the libraries orvane.exe needs"
dlls=$(x86_64-w64-mingw32-objdump -p "$folder/orvane.exe" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr '\n' ' ')
[ -n "$dlls" ] || fail "objdump lists no DLL of orvane.exe"
for dll in $dlls; do
  case $(echo "$dll" | tr 'A-Z' 'a-z') in
    kernel32.dll | msvcrt.dll | advapi32.dll | user32.dll | ws2_32.dll | api-ms-win-*) ;;
    *) fail "orvane.exe needs $dll, which Windows does not have: it must be linked statically" ;;
  esac
done
echo "ok: only the system's $dlls"

step "Wine's Windows folder"
"$wine" wineboot --init >"$work/wineboot.log" 2>&1 || fail "wineboot: $(cat "$work/wineboot.log")"
echo "ok"

native="$build/orvane"
check="$build/orvane_cross_check"

step "the system's calls behind src/util"
"$wine" "$windows/orvane_system_check.exe" >"$work/system.txt" 2>&1 || fail "$(tr -d '\r' <"$work/system.txt")"
tr -d '\r' <"$work/system.txt"

step "the scripted UCI conversation"
"$check" talk -- "$native" >"$work/talk-native.txt" || fail "the native engine failed the conversation"
"$check" talk --crlf --dir "$folder" -- "$wine" "$folder/orvane.exe" >"$work/talk-windows.txt" ||
  fail "the Windows engine failed the conversation"
same "$work/talk-native.txt" "$work/talk-windows.txt" "the conversation"
echo "ok: $(wc -l <"$work/talk-windows.txt") lines alike, CR LF on every line of the Windows engine"

step "the bench positions through go depth $BENCH_DEPTH"
bench_positions "$work/bench.txt"
"$check" bench "$work/bench.txt" "$BENCH_DEPTH" -- "$native" >"$work/bench-native.txt" || fail "native bench through UCI"
"$check" bench --crlf --dir "$folder" "$work/bench.txt" "$BENCH_DEPTH" -- "$wine" "$folder/orvane.exe" \
  >"$work/bench-windows.txt" || fail "Windows bench through UCI"
same "$work/bench-native.txt" "$work/bench-windows.txt" "the bench searches"
echo "ok: $(tail -n 1 "$work/bench-windows.txt") in $(($(wc -l <"$work/bench-windows.txt") - 1)) positions, each the same"

step "a Hash beyond memory"
check_hash() {
  mib=$1 expected=$2 limit=$3
  for engine in native windows; do
    if [ "$engine" = native ]; then set -- "$native"; flags=""; else set -- "$wine" "$folder/orvane.exe"; flags="--crlf"; fi
    if [ -n "$limit" ]; then set -- /bin/sh -c "ulimit -v $limit && exec \"\$@\"" sh "$@"; fi
    # shellcheck disable=SC2086 # flags is one word or none
    got=$("$check" hash $flags --dir "$folder" "$mib" -- "$@") || fail "$engine: Hash $mib"
    [ "$got" = "Hash $mib: $expected" ] || fail "$engine engine${limit:+ under ulimit -v $limit}: '$got', expected $expected"
  done
  echo "ok: Hash $mib ${limit:+under ulimit -v $limit }$expected by both"
}
check_hash 8192 refused 4000000
check_hash 256 taken ""
# The largest Hash is refused where the machine's available memory cannot hold it.
available_kib=$(sed -n 's/^MemAvailable: *\([0-9]*\) kB$/\1/p' /proc/meminfo)
if [ "$available_kib" -lt $(((32768 + 64) * 1024)) ]; then
  check_hash 32768 refused ""
else
  echo "skipped Hash 32768: this machine has $((available_kib / 1024)) MiB available"
fi

step "the evaluation's exact bits"
eval_positions "$work/eval.txt"
(cd "$root" && "$build/orvane_eval_bits" --children <"$work/eval.txt" >"$work/bits-native.txt" 2>"$work/bits.log") ||
  fail "native orvane_eval_bits: $(cat "$work/bits.log")"
(cd "$folder" && "$wine" "$windows/orvane_eval_bits.exe" --children <"$work/eval.txt" >"$work/bits-windows.crlf" 2>"$work/bits.log") ||
  fail "Windows orvane_eval_bits: $(cat "$work/bits.log")"
tr -d '\r' <"$work/bits-windows.crlf" >"$work/bits-windows.txt"
same "$work/bits-native.txt" "$work/bits-windows.txt" "the evaluation's bits"
echo "ok: $(grep -c '^[^ ]' "$work/bits-windows.txt") positions bit for bit"

step "games between the Windows engine and the native one, $CROSS_GAMES at $CROSS_GAME_NODES nodes a move"
"$check" games --crlf-a --dir "$folder" "$CROSS_GAMES" "$CROSS_GAME_NODES" -- "$wine" "$folder/orvane.exe" -- "$native" \
  >"$work/games.txt" || fail "the games"
sed 's/^\(.\{160\}\).*/\1 .../' "$work/games.txt"

echo "windows: all checks passed"
