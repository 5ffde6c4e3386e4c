#!/bin/sh
# Configures a profile-guided build (cmake/profile.cmake):
#
#   profile_build.sh BUILD_DIR [CMAKE_ARGUMENTS...]
#
# 1. builds the engine and orvane-dev instrumented, with the same arguments, in
#    BUILD_DIR/profile-train;
# 2. if either was built anew, runs the training with them: orvane-dev bench at depths 12
#    and 16 (one thread, the shipped weights), whose counts land in BUILD_DIR/profile;
# 3. configures BUILD_DIR to build from those counts.
# The caller then builds BUILD_DIR as usual. The training searches are deterministic, so
# the same sources and compiler give the same counts. JOBS sets the compile jobs.
set -eu

[ $# -ge 1 ] || { echo "usage: profile_build.sh BUILD_DIR [CMAKE_ARGUMENTS...]" >&2; exit 2; }
root=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$1"
build=$(cd "$1" && pwd)
shift
train=$build/profile-train
profile=$build/profile
stamp=$profile/trained

cmake -S "$root" -B "$train" "$@" -DORVANE_TESTS=OFF \
  -DORVANE_PROFILE=generate -DORVANE_PROFILE_DIR="$profile"
cmake --build "$train" --target orvane orvane-dev -j "${JOBS:-2}"

if [ ! -f "$stamp" ] || [ "$train/orvane" -nt "$stamp" ] || [ "$train/orvane-dev" -nt "$stamp" ]; then
  echo "training the profile-guided build: orvane-dev bench at depths 12 and 16"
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
  touch "$stamp"
fi

cmake -S "$root" -B "$build" "$@" -DORVANE_PROFILE=use -DORVANE_PROFILE_DIR="$profile"
