#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Every example script, and the examples of the README and armboard(1), on
# both boards from their default state: through armboard on the real kernel
# and through devboard run on the simulated board, each with the outcome of
# tests/examples/outcomes.sh and the whole output. Then, on armboard alone,
# a script that pulls and puts back a USB stick, one that applies an upgrade
# to the stick through a link, and one that goes on working after a gadget
# wait, which leaves the watchdog running: the reset is armboard's outcome. The armboard runs, a boot each, go side by side.
#
#   examples.sh ARMBOARD DEVBOARD UPGRADESIGN EXAMPLES
set -uo pipefail

armboard=$1 devboard=$2 upgradesign=$3 examples=$(cd "$4" && pwd)
# shellcheck source=../examples/outcomes.sh
source "$(dirname "$0")/../examples/outcomes.sh"
work=$(mktemp -d)
runs=()
trap 'kill ${runs[@]+"${runs[@]}"} 2>/dev/null; wait; rm -rf "$work"' EXIT
failed=0

head -c 1300 /dev/urandom >"$work/content"
"$upgradesign" create "$work/content" "$work/header" >/dev/null
cat "$work/header" "$work/content" >"$work/upgrade"

# on_armboard NAME ARG...: armboard run ARG..., in the background, into
# WORK/NAME.armboard (the status on the first line, then the output).
on_armboard() {
  local name=$1
  shift
  {
    "$armboard" run "$@" >"$work/$name.out" 2>&1
    echo $? >"$work/$name.status"
  } &
  runs+=($!)
}

# on_devboard NAME EVENT SETUP... -- ARG...: devboard run ARG... on a fresh
# board after the devboard verbs SETUP (";" between them); with EVENT 1,
# the host connects once the script's wait has served the board once.
on_devboard() {
  local name=$1 event=$2 board=$work/$1.board setup=()
  shift 2
  while [ "$1" != -- ]; do
    setup+=("$1")
    shift
  done
  shift
  "$devboard" -b "$board" init >/dev/null
  for verb in ${setup[@]+"${setup[@]}"}; do
    # shellcheck disable=SC2086 # a verb and its arguments
    "$devboard" -b "$board" $verb >/dev/null
  done
  "$devboard" -b "$board" run -- "$@" >"$work/$name.sim.out" 2>&1 &
  local run=$!
  if [ "$event" = 1 ]; then
    until "$devboard" -b "$board" log --raw | grep -q POWERSTATUS; do
      kill -0 $run 2>/dev/null || break
      sleep 0.1
    done
    "$devboard" -b "$board" connected 1
    "$devboard" -b "$board" uevent --wait 10 change@/devices/platform/at91_udc/gadget \
      ACTION=change DEVPATH=/devices/platform/at91_udc/gadget STATUS=connected >/dev/null
  fi
  wait $run
  echo $? >"$work/$name.sim.status"
}

# expect_on BOARD NAME STATUS OUTPUT: the run of NAME on BOARD.
expect_on() {
  local suffix
  suffix=$([ "$1" = armboard ] && echo "" || echo .sim)
  if [ "$(cat "$work/$2$suffix.status")" = "$3" ] && [ "$(cat "$work/$2$suffix.out")" = "$4" ]; then
    echo "PASS $2 ($1)"
  else
    echo "FAIL $2 ($1): status $(cat "$work/$2$suffix.status") (expected $3), output:"
    sed 's/^/  | /' "$work/$2$suffix.out"
    echo "  expected:"
    sed 's/^/  | /' <<<"$4"
    failed=$((failed + 1))
  fi
}

# expect NAME STATUS OUTPUT [SIMULATED-OUTPUT]: both runs of NAME.
expect() {
  expect_on armboard "$1" "$2" "$3"
  expect_on devboard "$1" "$2" "${4-$3}"
}

gadget=$examples/usbgadget.sh
on_armboard usbgadget --event "connected 1" "$gadget"
on_armboard usbgadget-connected --set "connected 1" "$gadget"
on_armboard S60usbgadget --event "connected 1" "$examples/init.d/S60usbgadget" start
on_armboard apply-upgrade --file "$work/upgrade" /files/upgrade "$examples/apply-upgrade.sh" /files/upgrade /tmp/flash
printf '#!/bin/sh\nunitctl usbconnect\necho "connected, working on"\nsleep 30\necho "not reset"\n' >"$work/after-wait.sh"
on_armboard after-wait --event "connected 1" "$work/after-wait.sh"
# A stick in the port from the start, pulled and put back by the script.
cat >"$work/sticks.sh" <<'END'
#!/bin/sh
unitctl usbdrive; echo "found: $?"
unitctl usbdevice
echo "stick 0" >/dev/boardctl
unitctl usbdrive; echo "found: $?"
echo "stick 1" >/dev/boardctl
unitctl usbdrive; echo "found: $?"
END
on_armboard sticks --stick "$work/sticks.sh"
# An upgrade applied to the stick, a block device, through a link: the
# device is written and flushed, and the link stays.
cat >"$work/flash.sh" <<'END'
#!/bin/sh
unitctl usbdrive >/dev/null
ln -s /dev/sda /tmp/flash
/examples/apply-upgrade.sh /files/upgrade /tmp/flash
echo "applied: $?"
[ -L /tmp/flash ] && head -c 1300 /dev/sda | cmp -s - /files/content && echo "on the stick"
END
on_armboard flash --stick --file "$work/upgrade" /files/upgrade --file "$work/content" /files/content "$work/flash.sh"

on_devboard usbgadget 1 -- "$gadget"
on_devboard usbgadget-connected 0 "connected 1" -- "$gadget"
USBGADGET=$gadget on_devboard S60usbgadget 1 -- "$examples/init.d/S60usbgadget" start
on_devboard apply-upgrade 0 -- "$examples/apply-upgrade.sh" "$work/upgrade" "$work/flash"
wait "${runs[@]}"
runs=()

outcome GADGET_CONNECTS
expect usbgadget "$OUTCOME_STATUS" "expected uevent found"$'\n'"$OUTCOME_LINE"
expect S60usbgadget "$OUTCOME_STATUS" "expected uevent found"$'\n'"$OUTCOME_LINE"
outcome GADGET_ALREADY
expect usbgadget-connected "$OUTCOME_STATUS" "$OUTCOME_LINE"
outcome APPLY_GOOD 1300 /tmp/flash
guest=$OUTCOME_LINE
outcome APPLY_GOOD 1300 "$work/flash"
expect apply-upgrade "$OUTCOME_STATUS" "Signature OK"$'\n'"$guest" "Signature OK"$'\n'"$OUTCOME_LINE"

# armboard alone: the simulated board has no USB stick of its own.
drive=$'wait for add@/devices/platform/at91_ohci/usb1/1-1\nExpected event found\nwait for add@/block/sda\nExpected event found'
expect_on armboard sticks 0 "$drive"$'\nfound: 1\nwait for add@/devices/platform/at91_ohci/usb1/1-1\nfound: 0\n'"$drive"$'\nfound: 1'
outcome APPLY_GOOD 1300 /tmp/flash
expect_on armboard flash "$OUTCOME_STATUS" "Signature OK"$'\n'"$OUTCOME_LINE"$'\napplied: 0\non the stick'

# The reset: what the script printed before it, armboard's word for it and
# the console's last lines, and armboard's status for a reset.
reset=$'expected uevent found\nconnected, working on\narmboard: the watchdog reset the board while the script ran (nothing kicked it for a period)\narmboard: the console\'s last lines:\n  | '
if [ "$(cat "$work/after-wait.status")" = 124 ] && [[ $(cat "$work/after-wait.out") == "$reset"* ]]; then
  echo "PASS after-wait reset (armboard)"
else
  echo "FAIL after-wait reset (armboard): status $(cat "$work/after-wait.status") (expected 124), output:"
  sed 's/^/  | /' "$work/after-wait.out"
  failed=$((failed + 1))
fi
[ "$failed" -eq 0 ]
