#!/bin/bash
# The checks of make check-cluster, run inside cluster.sh: the cluster's own commands,
# then the training loop through the scheduler.
#
#   cluster.sh check.sh BUILD_DIR
set -eu
here=$(cd "$(dirname "$0")" && pwd)
[ $# -eq 1 ] || { echo "usage: cluster.sh check.sh BUILD_DIR" >&2; exit 2; }
start=$(date +%s)
bash "$here/smoke.sh"
bash "$here/loop.sh" "$1"
echo "cluster checks passed in $(($(date +%s) - start)) s"
