#!/bin/bash
# Starts a one-node Slurm cluster on this machine, runs COMMAND with the cluster's
# SLURM_CONF in its environment, and stops the cluster again, whatever COMMAND did.
#
#   cluster.sh COMMAND [ARG...]
#
# Everything lives in a fresh temporary folder: a generated slurm.conf and munge key,
# the daemons' sockets, spool and state folders, pid files and logs. The node is this
# machine with its real CPU count; every daemon listens on the loopback address only, so
# nothing is sent beyond the machine. There is no accounting, and the processes of the
# jobs are tracked by their parent ids (no cgroups), so no init system is needed: munged,
# slurmctld and slurmd are started directly (as root), in the foreground, and stopped by
# their process ids. The exit status is COMMAND's, or 1 when the cluster did not start.
#
# CLUSTER_KEEP=1 keeps the folder (with the logs) after the end.
set -u

if [ $# -eq 0 ]; then
  echo "usage: cluster.sh COMMAND [ARG...]" >&2
  exit 2
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "cluster.sh: the daemons are started as root; run it as root" >&2
  exit 1
fi
for program in munged slurmctld slurmd sbatch squeue scontrol; do
  if ! command -v "$program" >/dev/null 2>&1; then
    echo "cluster.sh: no '$program' on PATH (Debian's munge and slurm-wlm; make check-cluster installs them)" >&2
    exit 1
  fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/orvane-cluster-XXXXXX")
chmod 700 "$work"
mkdir -p "$work/munge" "$work/ctld" "$work/spool" "$work/log"
pids=()

log() { echo "cluster: $*" >&2; }

# The ids of the job steps' processes: slurmstepd detaches from slurmd, so they are found
# by this cluster's configuration path in their environment, which they inherit.
stray_steps() {
  local environ pid
  for environ in /proc/[0-9]*/environ; do
    pid=${environ#/proc/}
    pid=${pid%/environ}
    [ "$pid" = "$$" ] && continue
    if { tr '\0' '\n' <"$environ"; } 2>/dev/null | grep -qxF "SLURM_CONF=$work/slurm.conf"; then
      case "$(cat "/proc/$pid/comm" 2>/dev/null)" in
        slurmstepd*) echo "$pid" ;;
      esac
    fi
  done
}

# Waits up to $2 tenths of a second for process $1 to end.
wait_gone() {
  local i
  for ((i = 0; i < $2; i++)); do
    kill -0 "$1" 2>/dev/null || return 0
    sleep 0.1
  done
  return 1
}

stop_cluster() {
  local pid i
  trap - EXIT INT TERM HUP
  if [ ${#pids[@]} -gt 1 ] && kill -0 "${pids[1]}" 2>/dev/null; then
    # Jobs left by COMMAND are cancelled while the controller still runs.
    scancel --full --quiet --user=root 2>/dev/null
    for ((i = 0; i < 100; i++)); do
      [ -z "$(squeue --noheader --format=%i 2>/dev/null)" ] && break
      sleep 0.1
    done
  fi
  # slurmd, then slurmctld, then munged: each by its own id, SIGTERM and then SIGKILL.
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    pid=${pids[i]}
    kill -TERM "$pid" 2>/dev/null
    wait_gone "$pid" 100 || kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  for pid in $(stray_steps); do
    log "stopping the job step $pid left running"
    kill -KILL "$pid" 2>/dev/null
  done
  if [ "${CLUSTER_KEEP:-0}" = 1 ]; then
    log "kept $work"
  else
    rm -rf "$work"
  fi
}
# A signal before COMMAND runs ends the script (and so stops the cluster); once it runs,
# the signal is passed on to COMMAND's process group, and the script ends with it.
command_pid=
signalled=
on_signal() {
  signalled=$2
  if [ -n "$command_pid" ]; then
    kill -"$1" -- -"$command_pid" 2>/dev/null
  else
    exit "$2"
  fi
}
trap 'stop_cluster' EXIT
trap 'on_signal INT 130' INT
trap 'on_signal TERM 143' TERM
trap 'on_signal HUP 129' HUP

# A free TCP port on the loopback address, at or above $1 and not among $2.
free_port() {
  local port=$1
  while [ "$port" = "${2:-}" ] || [ -n "$(ss -Htln "sport = :$port" 2>/dev/null)" ]; do
    port=$((port + 1))
  done
  echo "$port"
}

# Prints the last lines of a daemon's log and fails.
failed_start() {
  log "$1 did not start; the end of its log:"
  tail -n 20 "$2" >&2 2>/dev/null
  exit 1
}

# --- munge: a fresh key, and the daemon's socket, pid, seed and log in the folder.
dd if=/dev/urandom of="$work/munge/munge.key" bs=1024 count=1 status=none
chmod 400 "$work/munge/munge.key"
socket=$work/munge/munge.socket
munged --foreground --force --socket="$socket" --key-file="$work/munge/munge.key" \
  --pid-file="$work/munge/munged.pid" --seed-file="$work/munge/munged.seed" \
  --log-file="$work/log/munged.log" >>"$work/log/munged.out" 2>&1 &
pids+=($!)
for ((i = 0; i < 100; i++)); do
  [ -S "$socket" ] && break
  sleep 0.1
done
[ -S "$socket" ] || failed_start munged "$work/log/munged.log"

# --- the configuration: this machine as the only node, as slurmd itself sees it.
node=$(hostname -s)
hardware=$(slurmd -C | head -n 1 | sed -e 's/^NodeName=[^ ]* //' -e 's/RealMemory=[0-9]*//')
ctld_port=$(free_port 6817)
slurmd_port=$(free_port 6818 "$ctld_port")
cat >"$work/slurm.conf" <<EOF
ClusterName=orvane-check
SlurmctldHost=$node(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$socket
StateSaveLocation=$work/ctld
SlurmdSpoolDir=$work/spool
SlurmctldPidFile=$work/slurmctld.pid
SlurmdPidFile=$work/slurmd.pid
SlurmctldLogFile=$work/log/slurmctld.log
SlurmdLogFile=$work/log/slurmd.log
SlurmctldDebug=info
SlurmdDebug=info
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
MpiDefault=none
MailProg=/bin/true
SwitchType=switch/none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
SchedulerType=sched/backfill
ReturnToService=2
MaxArraySize=10001
MinJobAge=600
KillWait=5
InactiveLimit=0
SlurmctldTimeout=30
SlurmdTimeout=60
NodeName=$node NodeAddr=127.0.0.1 NodeHostname=$node $hardware State=UNKNOWN
PartitionName=check Nodes=$node Default=YES MaxTime=INFINITE State=UP OverSubscribe=NO
EOF
export SLURM_CONF=$work/slurm.conf

# --- the controller, then the node's daemon, both in the foreground under this script.
slurmctld -D -f "$SLURM_CONF" >>"$work/log/slurmctld.out" 2>&1 &
pids+=($!)
for ((i = 0; i < 150; i++)); do
  scontrol ping 2>/dev/null | grep -q 'is UP' && break
  kill -0 "${pids[1]}" 2>/dev/null || break
  sleep 0.1
done
scontrol ping 2>/dev/null | grep -q 'is UP' || failed_start slurmctld "$work/log/slurmctld.log"

slurmd -D -f "$SLURM_CONF" -N "$node" >>"$work/log/slurmd.out" 2>&1 &
pids+=($!)
for ((i = 0; i < 300; i++)); do
  state=$(sinfo --noheader --nodes="$node" --format=%T 2>/dev/null)
  case "$state" in idle* | mixed* | allocated*) break ;; esac
  kill -0 "${pids[2]}" 2>/dev/null || break
  sleep 0.1
done
case "$state" in
  idle* | mixed* | allocated*) ;;
  *) failed_start "slurmd (node state '$state')" "$work/log/slurmd.log" ;;
esac
log "node $node up ($hardware) in $work, controller on 127.0.0.1:$ctld_port"

# COMMAND in a process group of its own, so that a signal reaches all of it; `wait`
# returns early when a trapped signal arrives, so it is repeated until COMMAND is gone.
set -m
"$@" &
command_pid=$!
set +m
while :; do
  wait "$command_pid"
  status=$?
  kill -0 "$command_pid" 2>/dev/null || break
done
[ -n "$signalled" ] && exit "$signalled"
exit "$status"
