#!/bin/sh
# Configures a profile-guided build (cmake/profile.cmake):
#
#   profile_build.sh BUILD_DIR [CMAKE_ARGUMENTS...]
#
# 1. builds the engine and orvane-dev instrumented, with the same arguments, in
#    BUILD_DIR/profile-train;
# 2. if either was built anew, or a count file of the last training is gone, runs the
#    training with them: orvane-dev bench at depths 12 and 16 (one thread, the shipped
#    weights), whose counts land in BUILD_DIR/profile, listed in its stamp `trained`;
# 3. configures BUILD_DIR to build from those counts.
# The caller then builds BUILD_DIR as usual. The training searches are deterministic, so
# the same sources and compiler give the same counts. JOBS sets the compile jobs. A second
# run in the same BUILD_DIR while one runs is refused: its training would delete the
# other's counts.
set -eu

[ $# -ge 1 ] || { echo "usage: profile_build.sh BUILD_DIR [CMAKE_ARGUMENTS...]" >&2; exit 2; }
root=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$1"
build=$(cd "$1" && pwd)
shift
train=$build/profile-train
profile=$build/profile
stamp=$profile/trained

exec 9>"$build/profile.lock"
if ! flock -n 9; then
  echo "profile_build.sh: another profile-guided build runs in $build (it holds $build/profile.lock); build again once it has ended" >&2
  exit 1
fi

# Whether a count file that the stamp lists is gone, or it lists none.
counts_gone() {
  grep -q '\.gcda$' "$stamp" || return 0
  while read -r name; do
    [ -f "$profile/$name" ] || return 0
  done <"$stamp"
  return 1
}

# The first stage's build shows no line per source (CMAKE_RULE_MESSAGES): only the real
# build's progress is of interest, and a configure shows only its warnings.
echo "profile-guided build, stage 1 of 2: the engine and orvane-dev instrumented in $train (about a minute from scratch)"
cmake --log-level=WARNING -S "$root" -B "$train" "$@" -DORVANE_TESTS=OFF -DCMAKE_RULE_MESSAGES=OFF \
  -DORVANE_PROFILE=generate -DORVANE_PROFILE_DIR="$profile"
cmake --build "$train" --target orvane orvane-dev -j "${JOBS:-2}"

if [ ! -f "$stamp" ] || [ "$train/orvane" -nt "$stamp" ] || [ "$train/orvane-dev" -nt "$stamp" ] || counts_gone; then
  echo "training the profile-guided build: orvane-dev bench at depths 12 and 16 (about a minute)"
  rm -f "$stamp"
  mkdir -p "$profile"
  # Counts of an earlier training would be added to this one's.
  find "$profile" -name '*.gcda' -delete
  # The bench reads the shipped weights from its working folder.
  for depth in 12 16; do
    if ! (cd "$root" && "$train/orvane-dev" bench "$depth" >"$profile/bench-$depth.txt" 2>&1); then
      cat "$profile/bench-$depth.txt" >&2
      echo "profile_build.sh: the training's bench at depth $depth failed" >&2
      exit 1
    fi
  done
  tail -n 1 "$profile/bench-12.txt"
  # The stamp lists the counts, which the build checks before it uses them.
  (cd "$profile" && find . -maxdepth 1 -name '*.gcda' | sed 's|^\./||' | LC_ALL=C sort) >"$stamp.new"
  [ -s "$stamp.new" ] || { echo "profile_build.sh: the training wrote no counts into $profile" >&2; exit 1; }
  mv "$stamp.new" "$stamp"
fi

echo "profile-guided build, stage 2 of 2: $build, compiled by the counts"
cmake --log-level=WARNING -S "$root" -B "$build" "$@" -DORVANE_PROFILE=use -DORVANE_PROFILE_DIR="$profile"
