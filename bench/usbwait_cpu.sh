#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# CPU cost of the USB gadget wait, which runs for minutes on battery: a
# "usbconnect" wait of 20 s on the simulated board, the CPU time (user +
# system) of the unitctl-sim process against its wall time, measured by
# /usr/bin/time. Target: under 1 % of one core.
#
# Two runs: the board as it is (the simulated gauge serves its I2C
# transfers inside the unitctl-sim process, so its work is counted), and a
# board without the I2C bus (the loop, the watchdog kicks and the power
# status reads alone). Uses the release build (built here if missing).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build/release}
wait_s=${WAIT_SECONDS:-20}
if [ ! -x "$build/unitctl/unitctl-sim" ]; then
  cmake --preset release >/dev/null
  cmake --build --preset release
fi
[ -x /usr/bin/time ] || { echo "usbwait_cpu: needs /usr/bin/time (Debian: time)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export UNITCTL_BOARD=$work/board
devboard=$build/devboard/devboard

measure() {
  local label=$1
  "$devboard" init >/dev/null
  shift
  for setting in "$@"; do "$devboard" set "${setting%%=*}" "${setting#*=}"; done
  /usr/bin/time -f '%e %U %S' -o "$work/time" "$build/unitctl/unitctl-sim" usbconnect >"$work/out" 2>&1 &
  local pid=$!
  sleep "$wait_s"
  "$devboard" uevent --wait 10 change@/devices/platform/at91_udc/gadget ACTION=change \
    DEVPATH=/devices/platform/at91_udc/gadget STATUS=connected >/dev/null
  local status=0
  wait "$pid" || status=$?
  [ "$status" = 252 ] || { echo "unexpected exit status $status" >&2; cat "$work/out" >&2; exit 1; }
  local kicks
  kicks=$("$devboard" show --json | jq -e .watchdog.kicks)
  tail -n 1 "$work/time" | awk -v label="$label" -v kicks="$kicks" '{
    cpu = $2 + $3
    printf "%-28s wall %6.2f s  user %5.2f s  sys %5.2f s  cpu %6.3f %% of one core  (%s services)\n",
           label, $1, $2, $3, 100 * cpu / $1, kicks }'
}

measure "with the simulated gauge" mirelio.power_status=0x4
measure "without the I2C bus" mirelio.power_status=0x4 absent./dev/i2c-0=1
