#!/bin/bash
# The cluster's own commands on the one-node cluster of cluster.sh: a job of one
# command, a job array whose tasks each write their index, squeue while they run, and
# scancel of one task, which must end that task alone.
#
#   cluster.sh smoke.sh
set -eu

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

out=$(mktemp -d "${TMPDIR:-/tmp}/orvane-smoke-XXXXXX")
trap 'rm -rf "$out"' EXIT

# Waits up to $2 seconds until squeue no longer shows job $1.
wait_done() {
  local i
  for ((i = 0; i < $2 * 10; i++)); do
    [ -z "$(squeue --noheader --jobs="$1" --format=%i 2>/dev/null)" ] && return 0
    sleep 0.1
  done
  fail "job $1 still queued or running after $2 s: $(squeue --jobs="$1")"
}

one=$(sbatch --parsable --output="$out/one.out" --wrap "echo ran on \$(hostname)")
wait_done "$one" 60
grep -q "^ran on " "$out/one.out" || fail "sbatch --wrap: no output: $(cat "$out/one.out" 2>&1)"

# Tasks 0 to 3 of an array; task 2 sleeps until it is cancelled.
array=$(sbatch --parsable --array=0-3 --output="$out/task-%a.out" \
  --wrap "if [ \$SLURM_ARRAY_TASK_ID = 2 ]; then sleep 300; fi; echo task \$SLURM_ARRAY_TASK_ID > $out/done-\$SLURM_ARRAY_TASK_ID")
for ((i = 0; i < 600; i++)); do
  running=$(squeue --noheader --jobs="$array" --states=RUNNING --format=%i 2>/dev/null | grep -c "_2$" || true)
  [ "$running" = 1 ] && break
  sleep 0.1
done
[ "$running" = 1 ] || fail "task 2 of job $array never ran: $(squeue)"
scancel "${array}_2"
wait_done "$array" 60
for task in 0 1 3; do
  [ "$(cat "$out/done-$task" 2>/dev/null)" = "task $task" ] || fail "task $task of job $array did not finish"
done
[ ! -e "$out/done-2" ] || fail "the cancelled task 2 finished"
echo "smoke: sbatch --wrap, a job array, squeue and scancel of one task work"
