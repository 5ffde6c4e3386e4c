#!/bin/bash
# The training loop through the one-node cluster of cluster.sh, against the same toy loop
# run here without it:
#   1. with --slurm --jobs 3 it makes the local run's data (the tasks' files joined in the
#      order of their names), weights and gate counts;
#   2. a data task cancelled mid-way with scancel is submitted again, and the results
#      still agree;
#   3. a loop killed while its tasks run, started again, waits for them: it submits no
#      task twice, and the results still agree; started again with options that name
#      another cluster while those tasks are out, it is refused.
# Then it prints the scheduler's overhead per task, from the loop's notes and the tasks'
# logs: submission to the task's start, and the task's end to the loop seeing it.
#
#   cluster.sh loop.sh BUILD_DIR
set -eu
[ $# -eq 1 ] || { echo "usage: cluster.sh loop.sh BUILD_DIR" >&2; exit 2; }
dev=$(cd "$1" && pwd)/orvane-dev
root=$(cd "$(dirname "$0")/../.." && pwd)
[ -x "$dev" ] || { echo "loop.sh: no $dev (build orvane-dev first)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/orvane-cluster-loop-XXXXXX")
loop_pid=
cleanup() {
  [ -n "$loop_pid" ] && kill -KILL "$loop_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  for log in "$work"/*.log; do
    [ -e "$log" ] && { echo "--- $log" >&2; tail -n 15 "$log" >&2; }
  done
  exit 1
}

printf '%s\n' "4k3/ppp2r2/8/8/8/8/PPP2R2/4K3 w - -" "2k5/pp3n2/8/8/8/8/PP3N2/2K5 w - -" \
  "6k1/5ppp/4b3/8/8/4B3/5PPP/6K1 w - -" "r3k3/pp3ppp/8/8/8/8/PP3PPP/R3K3 w - -" >"$work/openings.epd"
# Two generations of 90 games at 2,000 nodes; a gate whose wide test stops within the
# first task's pairs, so that the others are cancelled.
toy=(--generations 2 --games 90 --threads 2 --nodes 2000 --weights "$root/eval" --openings "$work/openings.epd"
  --random-plies 2 --epochs 3 --batch 256 --validation 0.2 --patience 100 --lr 0.001
  --gate-nodes 500 --gate elo0=-30,elo1=30,alpha=0.2,beta=0.2 --gate-games 300)
# An option with a space passes through to sbatch as one argument.
cluster=(--slurm --jobs 3 --cpus-per-task 2 --time 10:00 "--sbatch-option=--comment=orvane cluster check")

# Every loop gets at most this long, so that a loop that hangs fails the check.
loop_limit=600

train() {
  local name=$1
  shift
  timeout -s KILL "$loop_limit" nice -n 19 "$dev" train --dir "$work/$name" "${toy[@]}" "$@" >>"$work/$name.log" 2>&1
}

# The same in the background, with the loop's own process id in loop_pid.
train_in_background() {
  local name=$1
  shift
  nice -n 19 "$dev" train --dir "$work/$name" "${toy[@]}" "$@" >>"$work/$name.log" 2>&1 &
  loop_pid=$!
}

# The generations of folder $1 against the local run's.
same_as_local() {
  local d=$work/$1 g
  for g in 001 002; do
    cat "$d/gen-$g/data"/slurm-*.bin | cmp -s - "$work/local/gen-$g/data/local.bin" ||
      fail "$1: generation $g's data differs from the local run's"
    cmp -s "$d/gen-$g/gen-$g.eval" "$work/local/gen-$g/gen-$g.eval" ||
      fail "$1: generation $g's weights differ from the local run's"
  done
  # The rows without the time and the number of files: games, positions, losses, gate.
  rows() { grep '^row ' "$1" | sed -e 's/ seconds=[^ ]*//' -e 's/ files=[^ ]*//'; }
  [ "$(rows "$d/train.state")" = "$(rows "$work/local/train.state")" ] ||
    fail "$1: the rows differ from the local run's: $(rows "$d/train.state") against $(rows "$work/local/train.state")"
  grep -q '^generation 3$' "$d/train.state" || fail "$1: the loop did not finish its two generations"
  ! grep -q '^slurm-' "$d/train.state" || fail "$1: the finished loop still records jobs"
}

# Waits for the loop in the background to end, at most loop_limit seconds; its status.
wait_loop() {
  wait_for '! kill -0 "$loop_pid" 2>/dev/null' "$loop_limit" || fail "the loop in the background did not end"
  local status=0
  wait "$loop_pid" || status=$?
  loop_pid=
  return "$status"
}

# Waits up to $2 seconds for command $1 to succeed.
wait_for() {
  local i
  for ((i = 0; i < $2 * 10; i++)); do
    eval "$1" && return 0
    sleep 0.1
  done
  return 1
}

# The id of the data job of generation 1 in folder $1, from its state file (empty while
# the loop has not written one yet).
data_job() { sed -n 's/^slurm-task 0 \([0-9][0-9]*\) .*/\1/p' "$work/$1/train.state" 2>/dev/null; }

start=$(date +%s)
train local || fail "the local loop failed"
echo "loop: the local toy loop took $(($(date +%s) - start)) s"

# 1. The same loop through the cluster.
start=$(date +%s)
train spread "${cluster[@]}" || fail "the loop through the cluster failed"
same_as_local spread
grep -q "cancelled job" "$work/spread.log" || fail "no gate task was cancelled once the test had its verdict"
[ "$(squeue --noheader --states=all --format='%j|%k' | grep '^orvane-gen-002-gate' | head -n 1 | cut -d'|' -f2)" = \
  "orvane cluster check" ] || fail "the --sbatch-option did not reach sbatch as written"
echo "loop: through the cluster it made the local run's data, weights and gate counts ($(($(date +%s) - start)) s)"

# 2. A data task cancelled once it has written games: it is submitted again.
train_in_background cancelled "${cluster[@]}"
wait_for '[ -s "$work/cancelled/slurm/gen-001-data/task-001.bin" ]' 120 || fail "task 1 never wrote games"
job=$(data_job cancelled)
scancel "${job}_1"
wait_loop || fail "the loop with a cancelled task failed"
grep -q "gen-001 data task 1 failed (job ${job}_1)" "$work/cancelled.log" || fail "the cancelled task was not noted"
grep -q "gen-001 data: job [0-9]*, tasks 1 submitted" "$work/cancelled.log" || fail "the cancelled task was not rerun"
same_as_local cancelled
echo "loop: a data task cancelled mid-way was run again, and the results agree"

# 3. The loop killed while its data tasks run; started again, it waits for them.
train_in_background killed "${cluster[@]}"
wait_for '[ -n "$(data_job killed)" ] && [ -s "$work/killed/slurm/gen-001-data/task-000.bin" ]' 120 ||
  fail "the data tasks never ran"
kill -KILL "$loop_pid"
wait_loop 2>/dev/null || true
job=$(data_job killed)
[ -n "$(squeue --noheader --jobs="$job" --format=%i 2>/dev/null)" ] || fail "the tasks ended with the loop"
# Started again with options that send the jobs to a cluster by name, while its jobs on the
# default cluster are out, it is refused: they would be asked for and cancelled there.
if train killed "${cluster[@]}" --sbatch-option=--clusters=orvane-check; then
  fail "a resume naming another cluster was taken while the data step's jobs were out"
fi
grep -q "the sbatch options name --clusters=orvane-check where the run's name the default cluster, while generation 1's data step has jobs out ($job)" \
  "$work/killed.log" || fail "the resume naming another cluster was not refused for its jobs out: $(tail -n 1 "$work/killed.log")"
train killed "${cluster[@]}" || fail "the loop started again failed"
grep -q "gen-001 data: waiting for the tasks submitted before (jobs $job)" "$work/killed.log" ||
  fail "the loop started again did not wait for job $job"
[ "$(grep -c 'gen-001 data: job' "$work/killed.log")" = 1 ] || fail "the data step was submitted twice"
same_as_local killed
echo "loop: a loop killed while its tasks ran waited for them when started again, and the results agree"

# 4. A task that does not find the loop's marker (a node that sees another folder under
# the same path) fails at once, saying why.
job=$(sbatch --parsable --array=0 --output="$work/unseen-%a.log" "$work/spread/slurm/task.sh" "$dev" train-task \
  --task-file "$work/spread/slurm/gen-001-data/tasks" --marker "$work/elsewhere/folder.marker" --token none)
wait_for '[ -z "$(squeue --noheader --jobs="$job" --format=%i 2>/dev/null)" ]' 60 || fail "the unseeing task ran on"
grep -q "does not see the training loop's folder" "$work/unseen-0.log" ||
  fail "the unseeing task did not say why: $(cat "$work/unseen-0.log")"
echo "loop: a task that does not see the loop's folder fails at once, saying so"

# The scheduler's overhead per task, in seconds: submission (the loop's note) to the
# task's first log line, and the task's last log line to the loop's note that it finished.
seconds() { awk -F: '{ print $1 * 3600 + $2 * 60 + $3 }' <<<"$1"; }
overheads() {
  local log=$1 folder=$2 line job tasks submitted task first last seen
  grep -h 'submitted at' "$log" | while read -r line; do
    job=$(sed 's/.*: job \([0-9]*\), tasks.*/\1/' <<<"$line")
    submitted=$(seconds "${line##* at }")
    for task_log in "$folder"/slurm/*/task-*.job-"$job".log; do
      [ -e "$task_log" ] || continue
      task=$(sed 's/.*task-\([0-9]*\)\.job-.*/\1/' <<<"$task_log")
      first=$(seconds "$(sed -n '1s/^\[[^ ]* \([^]]*\)\].*/\1/p' "$task_log")")
      last=$(seconds "$(tail -n 1 "$task_log" | sed -n 's/^\[[^ ]* \([^]]*\)\].*ends with exit status 0$/\1/p')")
      seen=$(grep -h "task $task finished (job ${job}_$task)" "$log" | sed 's/.* seen at //')
      [ -n "$seen" ] && [ "$last" != 0 ] || continue
      echo "$first $submitted $(seconds "$seen") $last"
    done
  done | awk '{ start += $1 - $2; seen += $3 - $4; n++ }
    END { if (n) printf "loop: scheduler overhead over %d tasks: %.2f s from submission to start, %.2f s from the end to the loop seeing it (means)\n", n, start / n, seen / n }'
}
overheads "$work/spread.log" "$work/spread"
