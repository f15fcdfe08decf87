#!/bin/sh
# SPDX-License-Identifier: MIT
# CPU time of bt2 commands against a module that answers every frame
# 400 ms late, as a share of their wall time. The simulated module runs as
# a thread of the same process, so its CPU time is counted too. The runs
# are timed together so that the sum rises above the clock's 10 ms grain.
#
#   bench/bt2_cpu.sh UNITCTL_SIM DEVBOARD [RUNS]
set -eu
unitctl=$1
devboard=$2
runs=${3:-10}
board=$(mktemp -d)
trap 'rm -rf "$board"' EXIT
export UNITCTL_BOARD="$board"
"$devboard" init >/dev/null
"$devboard" bt2fault slow 400

/usr/bin/time -f "%e %U %S" -o "$board/time" sh -c '
    i=0
    while [ "$i" -lt "$2" ]; do
        "$1" bt2rate >/dev/null
        i=$((i + 1))
    done' sh "$unitctl" "$runs"
read -r wall user sys <"$board/time"
awk -v n="$runs" -v w="$wall" -v u="$user" -v s="$sys" 'BEGIN {
    printf "%d x bt2rate (host mode, read, run mode; each reply 400 ms late)\n", n
    printf "wall %.2f s, cpu %.3f s (user %.3f, system %.3f): %.2f %% of wall, %.1f ms cpu a command\n",
           w, u + s, u, s, 100 * (u + s) / w, 1000 * (u + s) / n
}'
