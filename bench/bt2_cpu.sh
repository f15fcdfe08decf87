#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# CPU time of a bt2 command against a module that answers every frame
# 400 ms late, as a share of its wall time. The simulated module runs as a
# thread of the same process, so its CPU time is counted too. hyperfine
# stops at the first run that fails; jq turns its figures into the share.
#
#   bench/bt2_cpu.sh UNITCTL_SIM DEVBOARD [RUNS]
set -euo pipefail
unitctl=$1
devboard=$2
runs=${3:-10}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export UNITCTL_BOARD=$work/board
"$devboard" init >/dev/null
"$devboard" bt2fault slow 400
# One run first, so that a command that cannot work says why.
"$unitctl" bt2rate >/dev/null || { echo "bt2_cpu: unitctl-sim bt2rate failed with status $?" >&2; exit 1; }

hyperfine -N --runs "$runs" --export-json "$work/times.json" "$unitctl bt2rate" >/dev/null
jq -r --argjson n "$runs" '.results[0] | (.user + .system) as $cpu |
  "\($n) x bt2rate (host mode, read, run mode; each reply 400 ms late)",
  "wall \(.mean * 1000 | floor) ms, cpu \($cpu * 1000 * 10 | floor / 10) ms (user \(.user * 1000 | floor), system \(.system * 1000 | floor)): \($cpu / .mean * 100 * 100 | floor / 100) % of wall"
' "$work/times.json"
