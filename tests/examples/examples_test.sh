#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the example board scripts unchanged against a simulated board, through
# `devboard run`, which puts the simulated `unitctl` and `bytecount` first on
# their PATH. A folder further down PATH holds a `poweroff` that only notes it
# was called, and the tools for the test's own steps.
#
#   examples_test.sh EXAMPLES UNITCTL_SIM DEVBOARD BYTECOUNT
set -euo pipefail

examples=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
ln -s "$2" "$work/bin/unitctl"
ln -s "$4" "$work/bin/bytecount"
printf '#!/bin/sh\necho called >"%s/poweroff"\n' "$work" >"$work/bin/poweroff"
chmod +x "$work/bin/poweroff"
devboard=$3
# shellcheck source=outcomes.sh
source "$(dirname "$0")/outcomes.sh"
export PATH="$work/bin:$PATH"
export UNITCTL_BOARD=$work/board
failures=0

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

board() { "$devboard" "$@" >/dev/null; }

fresh_board() {
  rm -rf "$UNITCTL_BOARD" "$work/poweroff"
  board init
  board connected 0
  board power 0x4 # USB line in use: a low cell is no reason to stop
}

# expect NAME STATUS LAST-LINE COMMAND...: runs COMMAND, checks its status
# and the last line of its output.
expect() {
  local name=$1 status=$2 line=$3 got out
  shift 3
  set +e
  out=$("$@" 2>&1)
  got=$?
  set -e
  [ $got -eq "$status" ] || fail "$name: status $got, expected $status; output: $out"
  [ "$(tail -n 1 <<<"$out")" = "$line" ] || fail "$name: last line \"$(tail -n 1 <<<"$out")\", expected \"$line\""
}

# Runs COMMAND in the background and sends EVENT, a devboard verb that
# waits until the command listens.
during_wait() {
  local event=$1
  shift
  "$@" &
  local pid=$!
  eval "$event" || fail "no listener for: $event"
  wait $pid
}

gadget_uevent="uevent --wait 60 change@/devices/platform/at91_udc/gadget ACTION=change DEVPATH=/devices/platform/at91_udc/gadget STATUS=connected"
usbgadget=$examples/usbgadget.sh

# usbgadget.sh: every status the wait can give.
fresh_board
board connected 1
outcome GADGET_ALREADY
expect already "$OUTCOME_STATUS" "$OUTCOME_LINE" "$devboard" run -- "$usbgadget"

fresh_board
outcome GADGET_CONNECTS
expect connects "$OUTCOME_STATUS" "$OUTCOME_LINE" during_wait "board $gadget_uevent" "$devboard" run -- "$usbgadget"

fresh_board
outcome GADGET_OFF
expect button "$OUTCOME_STATUS" "$OUTCOME_LINE" during_wait "board key --wait 60 hold 1.5" "$devboard" run -- "$usbgadget"

fresh_board
board power 0
board battery volts=3.0
outcome GADGET_OFF
expect flat "$OUTCOME_STATUS" "$OUTCOME_LINE" "$devboard" run -- "$usbgadget"

fresh_board
board absent mirelio
expect missing 2 "usbgadget: board I/O device missing" "$devboard" run -- "$usbgadget"

fresh_board
board fail uevent.BIND
expect setup 2 "usbgadget: cannot set up the wait (uevent socket or key device)" "$devboard" run -- "$usbgadget"

fresh_board
board set uevent.error 5 # EIO pending on the listener: the wait's first poll ends it
expect device-error 2 "usbgadget: a device reported an error during the wait" "$devboard" run -- "$usbgadget"

# The SysV script powers off when the wait says so, and only then.
export USBGADGET=$usbgadget
fresh_board
board connected 1
expect init-connected 0 "usbgadget: already connected to a USB host" "$devboard" run -- "$examples/init.d/S60usbgadget" start
[ ! -e "$work/poweroff" ] || fail "init-connected: powered off"

fresh_board
board power 0
board battery volts=3.0
expect init-flat 0 "usbgadget: powering off" "$devboard" run -- "$examples/init.d/S60usbgadget" start
[ -e "$work/poweroff" ] || fail "init-flat: did not power off"

fresh_board
board absent mirelio
expect init-missing 1 "usbgadget: board I/O device missing" "$devboard" run -- "$examples/init.d/S60usbgadget" start
[ ! -e "$work/poweroff" ] || fail "init-missing: powered off"

# apply-upgrade.sh: only a good signature reaches DEST, and only the content.
fresh_board
head -c 1300 /dev/urandom >"$work/content"
unitctl createsign "$work/content" "$work/header" >/dev/null
cat "$work/header" "$work/content" >"$work/upgrade"
apply=$examples/apply-upgrade.sh

outcome APPLY_GOOD 1300 "$work/dest"
expect apply-good "$OUTCOME_STATUS" "$OUTCOME_LINE" "$devboard" run -- "$apply" "$work/upgrade" "$work/dest"
cmp -s "$work/content" "$work/dest" || fail "apply-good: DEST is not the content"

rm -f "$work/dest"
cp "$work/upgrade" "$work/changed"
printf 'x' | dd of="$work/changed" bs=1 seek=1000 conv=notrunc 2>/dev/null
outcome APPLY_CHANGED "$work/changed"
expect apply-changed "$OUTCOME_STATUS" "$OUTCOME_LINE" \
  "$devboard" run -- "$apply" "$work/changed" "$work/dest"
head -c 300 "$work/upgrade" >"$work/short"
outcome APPLY_SHORT "$work/short"
expect apply-short "$OUTCOME_STATUS" "$OUTCOME_LINE" \
  "$devboard" run -- "$apply" "$work/short" "$work/dest"
expect apply-missing 2 "apply-upgrade: $work/none: cannot be read or copied, not applied" \
  "$devboard" run -- "$apply" "$work/none" "$work/dest"
[ ! -e "$work/dest" ] || fail "a refused upgrade reached DEST"

expect apply-usage 1 "usage: apply-upgrade.sh UPGRADE DEST" "$devboard" run -- "$apply" "$work/upgrade"
expect apply-extra 1 "usage: apply-upgrade.sh UPGRADE DEST" \
  "$devboard" run -- "$apply" "$work/upgrade" "$work/dest" "$work/dest2"
if [ -e "$work/dest" ] || [ -e "$work/dest2" ]; then fail "apply-extra: wrote a file"; fi

# The file changes on its medium right after a good check: what was checked
# is what is applied. A unitctl in front of the simulated one changes UPGRADE
# once its check has passed.
mkdir "$work/racing"
cat >"$work/racing/unitctl" <<RACE
#!/bin/sh
"$work/bin/unitctl" "\$@"
status=\$?
printf 'unchecked' | dd of="$work/upgrade" bs=1 seek=700 conv=notrunc 2>/dev/null
exit \$status
RACE
chmod +x "$work/racing/unitctl"
cp "$work/upgrade" "$work/upgrade.orig"
mkdir "$work/tmp"
expect apply-race 0 "apply-upgrade: 1300 bytes applied to $work/dest" \
  env PATH="$work/racing:$PATH" TMPDIR="$work/tmp" "$apply" "$work/upgrade" "$work/dest"
cmp -s "$work/upgrade" "$work/upgrade.orig" && fail "apply-race: the stand-in did not change UPGRADE"
cmp -s "$work/content" "$work/dest" || fail "apply-race: bytes that were not checked reached DEST"
[ -z "$(ls -A "$work/tmp")" ] || fail "apply-race: the private copy was left behind"
mv "$work/upgrade.orig" "$work/upgrade"
rm -f "$work/dest"
expect apply-unwritable 3 "apply-upgrade: writing $work/no/dest failed" "$devboard" run -- "$apply" "$work/upgrade" "$work/no/dest"

if [ $failures -gt 0 ]; then
  echo "$failures failed"
  exit 1
fi
echo "all example cases passed"
