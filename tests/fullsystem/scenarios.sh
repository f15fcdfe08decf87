#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The board package's unchanged unitctl and bytecount, and the example
# scripts, on Linux 6.1 under qemu-system-arm (ARM926): one boot runs the
# scenarios below, a second one lets the watchdog reset the machine.
#
# Where the simulated board can run the same command, its answer is the
# expectation: the command runs on both, on boards set up alike (devboard
# sets the simulated one, its state is mirrored into the board module), and
# status and output must be the same. The example scripts' outcomes are
# those that tests/examples checks on the simulated board (outcomes.sh).
#
#   scenarios.sh MACHINE-ENV BT2PEER DEVBOARD UNITCTL-SIM UPGRADESIGN
set -uo pipefail

# shellcheck disable=SC1090
source "$1"
# shellcheck disable=SC1091
source "$MACHINE_HOME/machine.sh"
# shellcheck source=../examples/outcomes.sh
source "$(dirname "$0")/../examples/outcomes.sh"
bt2peer=$2 devboard=$3 upgradesign=$5  # $4, unitctl-sim: devboard run finds it
work=$(mktemp -d)
trap 'machine_stop; rm -rf "$work"' EXIT
passed=0
failed=0

pass() {
  echo "PASS $1"
  passed=$((passed + 1))
}
# A failure shows the board module's traffic since the scenario began.
fail() {
  echo "FAIL $1: $2"
  failed=$((failed + 1))
  if [ -n "${MACHINE_QEMU:-}" ] && machine_alive && machine_run "cat /dev/boardctl" 5; then
    sed 's/^/  | /' <<<"$MACHINE_OUTPUT"
  fi
}

# check NAME STATUS LAST-LINE: the last command's status and last line.
check() {
  local last
  last=$(tail -n 1 <<<"$MACHINE_OUTPUT")
  if [ "$MACHINE_STATUS" != "$2" ] || [ "$last" != "$3" ]; then
    fail "$1" "status $MACHINE_STATUS (expected $2), last line \"$last\" (expected \"$3\"); output: $MACHINE_OUTPUT"
  else
    pass "$1"
  fi
}

# The simulated board, whose tools give the expected answers; the BT2
# module at the far end of the real UART keeps its state on a board of its
# own (its pins are the guest's), set up alike.
sim() { "$devboard" -b "$work/sim" "$@" >/dev/null; }
peer() { "$devboard" -b "$work/peer" "$@" >/dev/null; }
sim_run() {
  SIM_OUTPUT=$("$devboard" -b "$work/sim" run -- /bin/sh -c "$*" 2>&1)
  SIM_STATUS=$?
}

# same NAME COMMAND...: the command gives the same status and output on the
# real kernel as on the simulated board.
same() {
  local name=$1
  shift
  sim_run "$@"
  if ! machine_run "$*" 30; then
    fail "$name" "no answer within 30 s"
  elif [ "$MACHINE_STATUS" != "$SIM_STATUS" ] || [ "$MACHINE_OUTPUT" != "$SIM_OUTPUT" ]; then
    fail "$name" "real kernel: status $MACHINE_STATUS, output \"$MACHINE_OUTPUT\"; simulator: status $SIM_STATUS, output \"$SIM_OUTPUT\""
  else
    pass "$name"
  fi
}

# The simulated board's gauge registers, copied into the board module.
mirror_gauge() {
  local key value commands=()
  while IFS='=' read -r key value; do
    commands+=("gauge ${key#gauge.} $(printf '%02x' "$value")")
  done < <(grep '^gauge\.[0-9a-f]\{4\}=' "$work/sim/state")
  [ ${#commands[@]} -eq 0 ] || machine_board "${commands[@]}"
}

# Waits until the board module logged a line matching PATTERN.
logged() {
  local tries=0
  until machine_run "grep -q '$1' /dev/boardctl" 5 && [ "$MACHINE_STATUS" = 0 ]; do
    tries=$((tries + 1))
    [ $tries -lt 100 ] || return 1
    sleep 0.1
  done
}

# A gadget wait leaves the watchdog running: the magic close stops it.
disarm() { machine_run "printf V >/dev/watchdog" 5; }

# finish ID NAME STATUS LAST-LINE: waits for the command started as ID and
# checks it; one still running after 30 s fails, and is ended.
finish() {
  if machine_join "$1" 30; then
    check "$2" "$3" "$4"
  else
    fail "$2" "still running after 30 s"
    machine_run "killall -9 unitctl" 5
  fi
}

# during NAME STATUS LAST-LINE COMMAND EVENT...: runs COMMAND, sends the
# board commands EVENT once it waits on the key device.
during() {
  local name=$1 status=$2 line=$3 command=$4 id
  shift 4
  machine_board clear
  machine_spawn "$command"
  id=$MACHINE_LAST
  if ! logged "keyb open"; then
    fail "$name" "the wait never opened the key device"
  else
    [ $# -eq 0 ] || machine_board "$@"
  fi
  finish "$id" "$name" "$status" "$line"
  disarm
}

# ppm_region FILE "X0 X1 Y0 Y1": the pixels of a screen dump, one character
# each: "." black, "F" drawn; the colours drawn go to WORK/colours.
ppm_region() {
  local file=$1 x0 x1 y0 y1 width header y
  read -r x0 x1 y0 y1 <<<"$2"
  width=$(head -c 20 "$file" | sed -n 2p | cut -d' ' -f1)
  header=$(head -c 20 "$file" | head -n 3 | wc -c)
  for ((y = y0; y <= y1; y++)); do
    dd if="$file" bs=1 skip=$((header + (y * width + x0) * 3)) count=$(((x1 - x0 + 1) * 3)) 2>/dev/null |
      od -An -v -tu1 | tr -s ' \n' '\n\n' | grep . | paste -d' ' - - - |
      awk -v colours="$work/colours" '{ black = $0 == "0 0 0"; printf "%s", black ? "." : "F"; if (!black) print $0 >>colours } END { print "" }'
  done
}

hold() {
  machine_board "key 4"
  sleep 1.5
}

boot() {
  rm -rf "$work/sim" "$work/peer" "$1"
  sim init
  peer init
  MACHINE_ROOTFS=$work/rootfs.cpio.gz MACHINE_BT2PEER=$bt2peer MACHINE_BT2_BOARD=$work/peer \
    machine_start "$1"
}

head -c 1300 /dev/urandom >"$work/content"
# Content of 2 MiB and 612 bytes: whole chunks over more than one map window,
# and a short last chunk.
head -c $(((2 << 20) + 612)) /dev/urandom >"$work/large"
machine_rootfs "$work/rootfs.cpio.gz" "$work/content" /files/content "$work/large" /files/large || exit 1
start=$(date +%s.%N)
boot "$work/main" || exit 1
echo "booted in $(echo "$(date +%s.%N) - $start" | bc | cut -c1-4) s"

same version unitctl version
same no-board-io-usage unitctl

# The gadget attribute.
machine_board "connected 0"
sim connected 0
same usbconnected-0 unitctl usbconnected
machine_board "connected 1"
sim connected 1
same usbconnected-1 unitctl usbconnected

# The gadget wait, with the USB line in use (a low cell is no reason to stop).
machine_board "power 0x4" "connected 0"
during usbconnect 252 "expected uevent found" "unitctl usbconnect" "connected 1"
during usbdisconnect 253 "expected uevent found" "unitctl usbdisconnect" "connected 0"
machine_board "connected 1"
machine_run "unitctl usbconnect"
check usbconnect-already 252 ""

# examples/usbgadget.sh, unchanged, through each of its outcomes.
gadget=/examples/usbgadget.sh
machine_run $gadget
outcome GADGET_ALREADY
check usbgadget-already "$OUTCOME_STATUS" "$OUTCOME_LINE"
machine_board "connected 0"
outcome GADGET_CONNECTS
during usbgadget-connects "$OUTCOME_STATUS" "$OUTCOME_LINE" $gadget "connected 1"
machine_board "connected 0"
machine_spawn $gadget
id=$MACHINE_LAST
logged "keyb open" && hold
outcome GADGET_OFF
finish "$id" usbgadget-button "$OUTCOME_STATUS" "$OUTCOME_LINE"
disarm
sim battery volts=3.0
mirror_gauge
machine_board "power 0" "connected 0"
machine_run $gadget 30
check usbgadget-flat "$OUTCOME_STATUS" "$OUTCOME_LINE"
disarm
machine_board "power 0x4"

# poweroff: the button held for a second.
machine_board clear
machine_spawn "unitctl poweroff"
id=$MACHINE_LAST
logged "keyb open" && hold
finish "$id" poweroff-held 254 "power off"

# The BT2 module on the real UART: each command, then a silent module.
for command in "bt2name" "bt2name fullsystem" "bt2name" "bt2mac" "bt2art" "bt2power" "bt2power 4" \
  "bt2rate" "bt2rate 115200" "bt2linktout 2000" "bt2linktout" "bt2pagescan 160 20" "bt2inquiryscan 320 40"; do
  same "${command// /-}" unitctl $command
done
sim bt2fault silent
peer bt2fault silent
same bt2-silent unitctl bt2mac

# Upgrade signing on the guest's tmpfs; the host's upgradesign makes the
# same header byte for byte.
# same_header NAME CONTENT GUEST_CONTENT GUEST_HEADER
same_header() {
  "$upgradesign" create "$2" "$2.header" >/dev/null
  machine_run "unitctl createsign $3 $4 && base64 $4"
  if [ "$MACHINE_STATUS" = 0 ] && [ "$(base64 -d <<<"$MACHINE_OUTPUT" | od -An -tx1)" = "$(od -An -tx1 "$2.header")" ]; then
    pass "$1"
  else
    fail "$1" "status $MACHINE_STATUS, or the header differs from upgradesign's"
  fi
}
same_header createsign-header "$work/content" /files/content /tmp/header
machine_run "cat /tmp/header /files/content >/tmp/upgrade && unitctl checksign /tmp/upgrade"
check checksign-good 0 "Signature OK"
same_header createsign-large-header "$work/large" /files/large /tmp/large.header
machine_run "cat /tmp/large.header /files/large >/tmp/large.upgrade && unitctl checksign /tmp/large.upgrade"
check checksign-large 0 "Signature OK"
apply=/examples/apply-upgrade.sh
machine_run "$apply /tmp/upgrade /tmp/dest && cmp /tmp/dest /files/content"
outcome APPLY_GOOD 1300 /tmp/dest
check apply-good "$OUTCOME_STATUS" "$OUTCOME_LINE"
machine_run "cp /tmp/upgrade /tmp/changed && printf x | dd of=/tmp/changed bs=1 seek=1000 conv=notrunc 2>/dev/null; $apply /tmp/changed /tmp/dest2"
outcome APPLY_CHANGED /tmp/changed
check apply-changed "$OUTCOME_STATUS" "$OUTCOME_LINE"
machine_run "head -c 300 /tmp/upgrade >/tmp/short; $apply /tmp/short /tmp/dest2"
outcome APPLY_SHORT /tmp/short
check apply-short "$OUTCOME_STATUS" "$OUTCOME_LINE"

# bytecount: a sparse file past 4 GiB on tmpfs.
machine_run "truncate -s 5368709121 /tmp/big && bytecount /tmp/big"
check bytecount-5GiB 0 "5368709121"

# The battery icon on the real framebuffer at two charge levels, against
# the simulator's screen of the same geometry: "devboard screen" prints the
# icon's region and its pixels (F drawn, . black).
machine_run "cat /sys/class/graphics/fb0/virtual_size /sys/class/graphics/fb0/bits_per_pixel"
geometry=$(tr ',\n' '  ' <<<"$MACHINE_OUTPUT")
geometry=${geometry% }
sim fbmode $geometry
sim power 0x4
machine_board "power 0x4"
for mah in 1000 1900; do
  sim battery mah=$mah volts=3.8
  mirror_gauge
  machine_board "connected 0" clear
  sim connected 0
  rm -f "$work/colours"
  timeout 60 "$devboard" -b "$work/sim" run -- /bin/sh -c "unitctl usbconnect" >/dev/null 2>&1 &
  simulated=$!
  machine_spawn "unitctl usbconnect"
  id=$MACHINE_LAST
  # The first service tick, 1.1 s into both waits, reads the power status,
  # then the gauge five times (100 ms each at least) and draws.
  logged "POWERSTATUS" && sleep 2
  machine_qmp "{\"execute\":\"screendump\",\"arguments\":{\"filename\":\"$work/screen.ppm\"}}" >/dev/null
  machine_board "connected 1"
  machine_join "$id" 30 || machine_run "killall -9 unitctl" 5
  disarm
  sim uevent change@/devices/platform/at91_udc/gadget ACTION=change DEVPATH=/devices/platform/at91_udc/gadget STATUS=connected
  wait $simulated
  expected=$("$devboard" -b "$work/sim" screen)
  drawn=$(ppm_region "$work/screen.ppm" "$(sed -n 's/^x \([0-9]*\)\.\.\([0-9]*\), y \([0-9]*\)\.\.\([0-9]*\)$/\1 \2 \3 \4/p' <<<"$expected")")
  # At 16 bits per pixel the icon's pixel value 0x035F is RGB565: no red,
  # green 26 of 63, blue 31 of 31, which the screen dump widens to 8 bits.
  colours=$(sort -u "$work/colours")
  if [ "$drawn" = "$(tail -n +3 <<<"$expected")" ] && { [ "${geometry##* }" != 16 ] || [ "$colours" = "0 104 248" ]; }; then
    pass "battery-icon-${mah}mAh"
  else
    fail "battery-icon-${mah}mAh" "the screen shows, in $colours,"$'\n'"$drawn"$'\n'"the simulator's"$'\n'"$expected"
  fi
done

# usbdrive with a real USB stick hot-plugged on the emulated machine's OHCI
# controller when the board switches the port's power on (a stick already in
# the port), a second later, or never. The disk's add@/block/sda is the
# kernel's; add@/devices/platform/at91_ohci/usb1/1-1 is the board module's,
# sent when the kernel adds the stick (the machine's controller sits on PCI).
drive_lines=$'wait for add@/devices/platform/at91_ohci/usb1/1-1\nExpected event found\nwait for add@/block/sda\nExpected event found'
usbdrive() {
  local name=$1 stick=$2 delay=$3 status=$4 expected=$5 id
  machine_board clear
  machine_spawn "unitctl usbdrive"
  id=$MACHINE_LAST
  if [ -n "$stick" ]; then
    logged "MODULEPOWER module=11 value=1" && sleep "$delay"
    machine_qmp "{\"execute\":\"device_add\",\"arguments\":{\"driver\":\"usb-storage\",\"bus\":\"ohci.0\",\"drive\":\"$stick\",\"id\":\"$stick\"}}" >/dev/null
  fi
  if ! machine_join "$id" 30; then
    fail "$name" "still waiting after 30 s"
    machine_run "killall -9 unitctl" 5
    return
  fi
  # Exact: an emptied listener queue is the quiet end of a burst, so the
  # other uevents of the plug-in add no line.
  if [ "$MACHINE_STATUS" = "$status" ] && [ "$MACHINE_OUTPUT" = "$expected" ]; then
    pass "$name"
  else
    fail "$name" "status $MACHINE_STATUS (expected $status); output: $MACHINE_OUTPUT"
  fi
  if [ -n "$stick" ]; then
    machine_qmp "{\"execute\":\"device_del\",\"arguments\":{\"id\":\"$stick\"}}" >/dev/null
    sleep 1
  fi
  machine_run "unitctl usbdevice"
}
machine_board "power 0"
usbdrive usbdrive-never "" 0 0 "wait for add@/devices/platform/at91_ohci/usb1/1-1"
usbdrive usbdrive-before stick1 0 1 "$drive_lines"
usbdrive usbdrive-during stick2 1 1 "$drive_lines"

# The watchdog, really fed: a gadget wait keeps the machine up for three
# periods and more.
period=${MACHINE_WATCHDOG:-4}
machine_board "power 0x4" "connected 0"
machine_spawn "unitctl usbconnect"
id=$MACHINE_LAST
sleep $((3 * period + 1))
if machine_alive && [ ! -e "$MACHINE_WORK/answers/$id" ]; then
  pass watchdog-fed
else
  fail watchdog-fed "the machine or the wait ended"
fi
machine_board "connected 1"
finish "$id" watchdog-fed-then-connected 252 "expected uevent found"
disarm

machine_stop
grep -q "reboot: Restarting system" "$work/main/console.log" && pass clean-power-off || fail clean-power-off "no restart on the console"

# ... and resets it when the waiting unitctl stops: a second boot.
boot "$work/second" || exit 1
machine_board "power 0x4" "connected 0" clear
machine_spawn "unitctl usbconnect"
logged "POWERSTATUS" # the first service tick, right after the first kick
machine_run 'kill -STOP $(pidof unitctl)'
stopped=$(date +%s%N)
while machine_alive && [ $(($(date +%s%N) - stopped)) -lt 30000000000 ]; do sleep 0.1; done
waited=$((($(date +%s%N) - stopped) / 1000000))
# The i6300ESB resets one period after the last kick (two stages of half a
# period each); the kick came shortly before the stop.
if ! machine_alive && [ $waited -le $((period * 1000 + 1000)) ]; then
  pass "watchdog-reset (${waited} ms)"
else
  fail watchdog-reset "the machine was still up ${waited} ms after the wait stopped"
fi

# A module that does not load: the boot ends at once, the report names the
# step and shows the console's last lines, and nothing is left running.
printf 'not a module' >"$work/broken.ko"
MACHINE_MODULE=$work/broken.ko machine_rootfs "$work/broken.cpio.gz" || exit 1
report=$(MACHINE_ROOTFS=$work/broken.cpio.gz machine_start "$work/broken" 2>&1)
if [[ $report == *"(init: the board module did not load)"* ]] && ! pgrep -f "$work/broken" >/dev/null; then
  pass boot-failure-reported
else
  fail boot-failure-reported "report: $report; left running: $(pgrep -af "$work/broken")"
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
