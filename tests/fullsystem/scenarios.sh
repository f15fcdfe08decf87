#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The board package's unchanged unitctl and bytecount, and the example
# scripts, on Linux 6.1 under qemu-system-arm (ARM926): one boot runs the
# scenarios below, a second one lets the watchdog reset the machine.
#
# Every scenario checks what the board must do, written down beforehand:
# the one-shot commands' statuses, outputs and BT2 traffic in
# expectations.sh, the example scripts' outcomes in tests/examples
# (outcomes.sh, which the simulated board's test checks too), the rest
# here. Where the simulated board can run the same command, it runs there
# too, on a board set up alike (devboard sets the simulated one, its state
# is mirrored into the board module), and must give the same.
#
#   scenarios.sh MACHINE-ENV BT2PEER BOARDSTATE DEVBOARD UNITCTL-SIM UPGRADESIGN
set -uo pipefail

# shellcheck disable=SC1090
source "$1"
# shellcheck disable=SC1091
source "$MACHINE_HOME/machine.sh"
# shellcheck source=../examples/outcomes.sh
source "$(dirname "$0")/../examples/outcomes.sh"
# shellcheck source=expectations.sh
source "$(dirname "$0")/expectations.sh"
flip=$(dirname "$0")/../support/flip.sh
bt2peer=$2 boardstate=$3 devboard=$4 upgradesign=$6 # $5, unitctl-sim: devboard run finds it
export MACHINE_BOARDSTATE=$boardstate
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

# check NAME STATUS OUTPUT [like]: the last command's status and whole
# output; with "like", OUTPUT is a glob pattern.
check() {
  local same=""
  if [ "${4:-}" = like ]; then
    # shellcheck disable=SC2053 # a pattern
    [[ $MACHINE_OUTPUT != $3 ]] || same=1
  else
    [ "$MACHINE_OUTPUT" != "$3" ] || same=1
  fi
  if [ "$MACHINE_STATUS" != "$2" ] || [ -z "$same" ]; then
    fail "$1" "status $MACHINE_STATUS (expected $2), output \"$MACHINE_OUTPUT\" (expected \"$3\")"
  else
    pass "$1"
  fi
}

# The simulated board, which runs what the real kernel runs; the BT2 module
# at the far end of the real UART keeps its state on a board of its own
# (its pins are the guest's), set up alike.
sim() { "$devboard" -b "$work/sim" "$@" >/dev/null; }
peer() { "$devboard" -b "$work/peer" "$@" >/dev/null; }
# sim_start COMMAND: runs COMMAND on the simulated board, alongside the
# real kernel's run; sim_wait then sets SIM_STATUS and SIM_OUTPUT.
sim_start() {
  "$devboard" -b "$work/sim" run -- /bin/sh -c "$*" >"$work/sim.out" 2>&1 &
  SIM_PID=$!
}
sim_wait() {
  wait "$SIM_PID"
  SIM_STATUS=$?
  SIM_OUTPUT=$(cat "$work/sim.out")
}

# The table's words for a traffic log: the frames sent to the BT2 module,
# and what was done with its pins (see expectations.sh).
frames_of() { sed -n 's/^bt2 > \([0-9A-F ]*[0-9A-F]\).*/\1/p' | paste -sd, | sed 's/,/, /g'; }
pins_of() {
  awk '/DIRECTWRITE address=0xfffff630/ { print "raise" } /DIRECTWRITE address=0xfffff634/ { print "lower" }
       /DIRECTREAD address=0xfffff83c/ { if (/value=0x00000010/) print "high"; else print "low" }' |
    paste -sd' ' | sed -E 's/(high )+/high /g; s/high (low( |$))/\1/g'
}

# agrees WHAT GOT EXPECTED: one of a scenario's checks; the differences
# collect in MISMATCH (empty it first), and verdict NAME tells them.
agrees() {
  [ "$2" = "$3" ] || MISMATCH+="$1: \"$2\", expected \"$3\""$'\n'
}
verdict() {
  if [ -z "$MISMATCH" ]; then pass "$1"; else fail "$1" "$MISMATCH"; fi
}

# expect ROW: runs the row's command (NAME|STATUS|COMMAND|OUTPUT|
# FRAMES|PINS, expectations.sh) on the real kernel and on the simulated
# board, each with its BT2 module; both must give the row's status, output,
# frames and pin traffic.
expect() {
  local name status command output frames pins real_status real_output module_log
  IFS='|' read -r name status command output frames pins <<<"$1"
  output=$(printf '%b' "$output")
  sim log --clear
  peer log --clear
  machine_board clear
  sim_start "$command"
  if ! machine_run "$command" 30; then
    fail "$name" "no answer within 30 s"
    sim_wait
    return
  fi
  sim_wait
  real_status=$MACHINE_STATUS real_output=$MACHINE_OUTPUT
  machine_run "cat /dev/boardctl" 5
  module_log=$MACHINE_OUTPUT
  MISMATCH=""
  agrees "real kernel's status" "$real_status" "$status"
  agrees "real kernel's output" "$real_output" "$output"
  agrees "real kernel's frames" "$("$devboard" -b "$work/peer" log --raw | frames_of)" "$frames"
  agrees "real kernel's pins" "$(pins_of <<<"$module_log")" "$pins"
  agrees "simulator's status" "$SIM_STATUS" "$status"
  agrees "simulator's output" "$SIM_OUTPUT" "$output"
  agrees "simulator's frames" "$("$devboard" -b "$work/sim" log --raw | frames_of)" "$frames"
  agrees "simulator's pins" "$("$devboard" -b "$work/sim" log --raw | pins_of)" "$pins"
  verdict "$name"
}

# expect_rows NAME...: the table's rows of these names, in order.
expect_rows() {
  local name row
  for name in "$@"; do
    row=$(grep "^$name|" <<<"$EXPECTATIONS") || { fail "$name" "no such row in expectations.sh"; continue; }
    expect "$row"
  done
}

# The simulated board's gauge registers, copied into the board module.
mirror_gauge() {
  local commands
  mapfile -t commands < <("$boardstate" commands "$work/sim" | grep '^gauge ')
  machine_board "${commands[@]}"
}

# Waits until the board module logged a line matching PATTERN.
logged() { MACHINE_TIMEOUT=10 machine_logged "$1"; }

# A gadget wait leaves the watchdog running: the magic close stops it.
disarm() { machine_run "printf V >/dev/watchdog" 5; }

# finish ID NAME STATUS OUTPUT: waits for the command started as ID and
# checks it; one still running after 30 s fails, and is ended.
finish() {
  if machine_join "$1" 30; then
    check "$2" "$3" "$4"
  else
    fail "$2" "still running after 30 s"
    machine_run "killall -9 unitctl" 5
  fi
}

# during NAME STATUS OUTPUT COMMAND EVENT...: runs COMMAND, sends the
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

# passes_over NAME ID DECOY...: the wait started as ID takes the board
# commands DECOY, uevents that it must not take for its own, and goes on
# waiting: a service tick after them shows that it read them all (ticks
# come only after 1.1 s without events).
passes_over() {
  local name=$1 id=$2
  shift 2
  machine_board "$@" clear
  if ! logged "POWERSTATUS" || [ -e "$MACHINE_WORK/answers/$id" ]; then
    fail "$name" "the wait ended on, or never got past, one of: $*"
    return 1
  fi
}

# awaits NAME STATUS COMMAND AWAITED DECOY...: COMMAND, a gadget wait,
# passes over every DECOY and ends on AWAITED, with one line; its service
# ticks read the power status and the gauge.
awaits() {
  local name=$1 status=$2 command=$3 awaited=$4 id traffic
  shift 4
  machine_board clear
  machine_spawn "$command"
  id=$MACHINE_LAST
  if logged "keyb open" && passes_over "$name" "$id" "$@" && logged '^i2c RDWR 13/'; then
    machine_run "cat /dev/boardctl" 5
    traffic=$MACHINE_OUTPUT
    machine_board "$awaited"
    finish "$id" "$name" "$status" "expected uevent found"
    grep -q '^mirelio POWERSTATUS 0x00000004 -> 0$' <<<"$traffic" ||
      fail "$name-service" "the service tick did not read the power status: $traffic"
  else
    machine_run "killall -9 unitctl" 5
  fi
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
    machine_start "$1" && machine_mirror "$work/sim"
}

head -c 1300 /dev/urandom >"$work/content"
# Content of 2 MiB and 612 bytes: whole chunks over more than one map window,
# and a short last chunk.
head -c $(((2 << 20) + 612)) /dev/urandom >"$work/large"
# The board package built to require the tests' upgrade keys: its unitctl,
# unchanged; headers signed on the host with the fleet's first key, and a
# forger's, who has the MAC key: other content, its MAC, the genuine block.
dpkg-deb --fsys-tarfile "$MACHINE_BOARD_KEYED_DEB" | tar -xO ./usr/sbin/unitctl >"$work/unitctl-keyed"
chmod 755 "$work/unitctl-keyed"
install -m 600 "$(dirname "$0")/../system/upgradekeys/first.key" "$work/first.key"
for content in content large; do
  "$upgradesign" --sign-key "$work/first.key" create "$work/$content" "$work/$content.signed" || exit 1
done
cp "$work/content" "$work/forged" && "$flip" "$work/forged" 1000 || exit 1
# The content with one byte changed, behind its genuine header: 1000 of the
# upgrade file.
cp "$work/content" "$work/changed" && "$flip" "$work/changed" $((1000 - 512)) || exit 1
"$upgradesign" create "$work/forged" "$work/forged.header" || exit 1
dd if="$work/content.signed" of="$work/forged.header" bs=1 skip=18 seek=18 count=86 conv=notrunc 2>/dev/null
machine_rootfs "$work/rootfs.cpio.gz" "$work/content" /files/content "$work/large" /files/large \
  "$work/unitctl-keyed" /files/unitctl-keyed "$work/content.signed" /files/content.signed \
  "$work/large.signed" /files/large.signed "$work/forged" /files/forged "$work/forged.header" /files/forged.header \
  "$work/changed" /files/changed ||
  exit 1
start=$(date +%s.%N)
boot "$work/main" || exit 1
echo "booted in $(echo "$(date +%s.%N) - $start" | bc | cut -c1-4) s"

expect_rows version no-board-io-usage

# The gadget attribute.
machine_board "connected 0"
sim connected 0
expect_rows usbconnected-0
machine_board "connected 1"
sim connected 1
expect_rows usbconnected-1

# The gadget wait, with the USB line in use (a low cell is no reason to stop).
machine_board "power 0x4" "connected 0"
# Before the awaited uevent come others of the gadget: another status, one
# that only ends in the awaited one, another action; and one of another
# device with the awaited status.
awaits usbconnect 252 "unitctl usbconnect" "connected 1" \
  "connected 0" "event change gadget disconnected" "event online gadget connected" "event change usb1 connected"
awaits usbdisconnect 253 "unitctl usbdisconnect" "connected 0" \
  "connected 1" "event change gadget unsuspended" "event offline gadget suspended" "event change usb1 suspended"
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
during usbgadget-connects "$OUTCOME_STATUS" "expected uevent found"$'\n'"$OUTCOME_LINE" $gadget "connected 1"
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

# The BT2 module on the real UART: each command, then a module with each
# fault.
expect_rows bt2name bt2name-fullsystem bt2name-again bt2mac bt2art bt2power bt2power-4 bt2rate bt2rate-115200 \
  bt2linktout-2000 bt2linktout-missing bt2pagescan bt2inquiryscan
while IFS='|' read -r fault rest; do
  [ -n "$fault" ] || continue
  # shellcheck disable=SC2086 # a fault and its value
  sim bt2fault $fault && peer bt2fault $fault
  expect "bt2-${fault// /-}|$rest"
  sim bt2fault clear && peer bt2fault clear
done <<<"$BT2_FAULTS"

# Upgrade signing on the guest's tmpfs. The header must be the one that the
# openssl command's AES gives (the development pair, which the board package
# of this tier is built with), and the host's upgradesign makes the same.
dev_pair() { sed -n "s/^set(UNITCTL_DEV_SIGN_$1 \"\([0-9a-f]*\)\")$/\1/p" "$(dirname "$0")/../../cmake/SignKey.cmake"; }
sign_key=$(dev_pair KEY) sign_iv=$(dev_pair IV)

# expected_header CONTENT: its signature header: the tag 7A 21, the CBC-MAC
# of the content in 512-byte chunks (a short last chunk ends with what the
# chunk before held there; zeros for none), zeros.
expected_header() {
  local size full rest
  size=$(stat -c %s "$1") full=$((size / 512 * 512)) rest=$((size % 512))
  {
    cat "$1"
    if [ $rest -gt 0 ] && [ $full -gt 0 ]; then
      tail -c +$((full - 512 + rest + 1)) "$1" | head -c $((512 - rest))
    elif [ $rest -gt 0 ]; then
      head -c $((512 - rest)) /dev/zero
    fi
  } | openssl enc -aes-128-cbc -nopad -K "$sign_key" -iv "$sign_iv" | tail -c 16 >"$work/mac"
  [ -s "$work/mac" ] || head -c 16 /dev/zero >"$work/mac" # no chunk: no MAC written
  printf '\x7a\x21' | cat - "$work/mac" <(head -c 494 /dev/zero)
}

# same_header NAME CONTENT GUEST_CONTENT GUEST_HEADER
same_header() {
  "$upgradesign" create "$2" "$2.header" >/dev/null
  machine_run "unitctl createsign $3 $4 && base64 $4"
  local made
  made=$(base64 -d <<<"$MACHINE_OUTPUT" | od -An -tx1)
  MISMATCH=""
  agrees "real kernel's status" "$MACHINE_STATUS" 0
  agrees "real kernel's header" "$made" "$(expected_header "$2" | od -An -tx1)"
  agrees "upgradesign's header" "$(od -An -tx1 "$2.header")" "$made"
  verdict "$1"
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
check apply-good "$OUTCOME_STATUS" "Signature OK"$'\n'"$OUTCOME_LINE"
machine_run "cat /tmp/header /files/changed >/tmp/changed && $apply /tmp/changed /tmp/dest2"
outcome APPLY_CHANGED /tmp/changed
# checksign dumps the MAC stored in the file, with the address it has it at.
check apply-changed "$OUTCOME_STATUS" "Signature invalid"$'\n'"0x*:  *"$'\n'"$OUTCOME_LINE" like
machine_run "head -c 300 /tmp/upgrade >/tmp/short; $apply /tmp/short /tmp/dest2"
outcome APPLY_SHORT /tmp/short
check apply-short "$OUTCOME_STATUS" "Upgrade: Can't read header iErr/512"$'\n'"$OUTCOME_LINE"

# A board that requires the tests' keys takes what the host signed, over one
# map window or several, and refuses a file with the MAC alone and the
# forger's; a board without keys takes the signed file by its MAC.
keyed=/files/unitctl-keyed
machine_run "cat /files/content.signed /files/content >/tmp/signed && $keyed checksign /tmp/signed"
check keyed-signed 0 "Signature OK"
machine_run "cat /files/large.signed /files/large >/tmp/large.signed && $keyed checksign /tmp/large.signed"
check keyed-signed-large 0 "Signature OK"
machine_run "$keyed checksign /tmp/upgrade"
check keyed-mac-alone 104 "Signature invalid"$'\n'"Upgrade: no signature block"
machine_run "cat /files/forged.header /files/forged >/tmp/forged && $keyed checksign /tmp/forged"
check keyed-forged 104 "Signature invalid"$'\n'"Upgrade: bad signature by key e5d3cbdb45bc6c05"
machine_run "unitctl checksign /tmp/signed"
check unkeyed-signed 0 "Signature OK"

# bytecount: a sparse file past 4 GiB on tmpfs.
machine_run "truncate -s 5368709121 /tmp/big && bytecount /tmp/big"
check bytecount-5GiB 0 "5368709121"

# icon_picture BARS: the battery icon as expectations.sh describes it,
# with the black pixels around it.
icon_picture() {
  local row line bar column
  printf '%32s\n' "" | tr ' ' .
  for ((row = 0; row < 12; row++)); do
    line=${ICON_FRAME[row]}
    for ((bar = 0; bar < $1 && row >= 2 && row <= 9; bar++)); do
      column=$((5 + 5 * bar))
      line=${line:0:column}..${line:column+2}
    done
    printf '.%s.\n' "$line"
  done
  printf '%32s\n' "" | tr ' ' .
}

# The battery icon on the real framebuffer at each charge level of
# expectations.sh, and on the simulator's screen of the same geometry
# ("devboard screen" prints the drawn region and its pixels).
machine_run "cat /sys/class/graphics/fb0/virtual_size /sys/class/graphics/fb0/bits_per_pixel"
geometry=$(tr ',\n' '  ' <<<"$MACHINE_OUTPUT")
geometry=${geometry% }
xres=${geometry%% *}
[ "${geometry##* }" = 16 ] || fail battery-icon "the screen has ${geometry##* } bits per pixel, the tier expects 16"
sim fbmode $geometry
sim power 0x4
machine_board "power 0x4"
for level in "${ICON_BARS[@]}"; do
  mah=${level%:*}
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
  # then the gauge and draws; the next one starts after it has drawn.
  logged "POWERSTATUS" && machine_board clear && logged "POWERSTATUS"
  machine_qmp "{\"execute\":\"screendump\",\"arguments\":{\"filename\":\"$work/screen.ppm\"}}" >/dev/null
  machine_board "connected 1"
  machine_join "$id" 30 || machine_run "killall -9 unitctl" 5
  disarm
  sim uevent change@/devices/platform/at91_udc/gadget ACTION=change DEVPATH=/devices/platform/at91_udc/gadget STATUS=connected
  wait $simulated
  expected=$(icon_picture "${level#*:}")
  drawn=$(ppm_region "$work/screen.ppm" "$((xres - 41)) $((xres - 10)) 7 20")
  colours=$(sort -u "$work/colours")
  simulated_screen=$("$devboard" -b "$work/sim" screen)
  MISMATCH=""
  agrees "real kernel's screen" "$drawn" "$expected"
  agrees "real kernel's colours" "$colours" "$ICON_COLOUR"
  agrees "simulator's screen" "$(tail -n +2 <<<"$simulated_screen")" "x $((xres - 40))..$((xres - 11)), y 8..19"$'\n'"$(sed '1d;$d' <<<"$expected" | cut -c2-31)"
  verdict "battery-icon-${mah}mAh"
done

# usbdrive with a USB stick in the board's host port before it starts, put
# in a second after it switched the port's power on, or none: the board
# module has the emulated machine's OHCI controller take a real USB stick
# while the port has power. The disk's add@/block/sda is the kernel's;
# add@/devices/platform/at91_ohci/usb1/1-1 is the board module's, sent when
# the kernel adds the stick (the machine's controller sits on PCI).
drive_lines=$'wait for add@/devices/platform/at91_ohci/usb1/1-1\nExpected event found\nwait for add@/block/sda\nExpected event found'

# board_requests NAME EXPECTED: the board I/O requests since the last clear.
board_requests() {
  machine_run "grep '^mirelio ' /dev/boardctl" 5
  [ "$MACHINE_OUTPUT" = "$2" ] || fail "$1" "board I/O requests:"$'\n'"$MACHINE_OUTPUT"$'\n'"expected:"$'\n'"$2"
}

# usbdrive NAME STICK STATUS OUTPUT REQUESTS: unitctl usbdrive, with a
# stick put in the port before it (STICK "before"), a second after the port
# got power ("during") or never (""), gives STATUS and OUTPUT after the
# board I/O REQUESTS; then usbdevice switches the port back, which takes a
# stick off the bus.
usbdrive() {
  local name=$1 stick=$2 status=$3 expected=$4 requests=$5 id
  machine_board clear
  [ "$stick" != before ] || machine_board "stick 1"
  # A stick put in during the wait is found within its time-out: a long
  # one, so that a loaded host's slow hot-plug still comes in time.
  if [ "$stick" = during ]; then
    machine_spawn "unitctl usbdrive 15000"
  else
    machine_spawn "unitctl usbdrive"
  fi
  id=$MACHINE_LAST
  if [ "$stick" = during ]; then
    logged "MODULEPOWER module=11 value=1" && sleep 1
    machine_board "stick 1"
  fi
  if ! machine_join "$id" 30; then
    fail "$name" "still waiting after 30 s"
    machine_run "killall -9 unitctl" 5
    return
  fi
  # Exact: an emptied listener queue is the quiet end of a burst, so the
  # other uevents of the plug-in add no line.
  check "$name" "$status" "$expected"
  board_requests "$name-requests" "$requests"
  machine_board clear
  machine_run "unitctl usbdevice"
  check "$name-then-usbdevice" 0 ""
  board_requests "$name-then-usbdevice-requests" "$DRIVE_BACK"
  if [ -n "$stick" ]; then
    logged "usb remove" || fail "$name-then-usbdevice" "the stick stayed on the bus without power"
    machine_board "stick 0"
  fi
}
machine_board "power 0x4" clear
machine_run "unitctl usbdrive"
check usbdrive-in-use 0 "USB in use !!"
board_requests usbdrive-in-use-requests "mirelio POWERSTATUS 0x00000004 -> 0"
machine_board "power 0"
# The simulator's run of the same, alongside: no stick there either.
sim power 0
sim_start "unitctl usbdrive"
usbdrive usbdrive-never "" 0 "wait for add@/devices/platform/at91_ohci/usb1/1-1" "$DRIVE_TO_HOST"$'\n'"$DRIVE_BACK"
sim_wait
if [ "$SIM_STATUS" = 0 ] && [ "$SIM_OUTPUT" = "wait for add@/devices/platform/at91_ohci/usb1/1-1" ]; then
  pass usbdrive-never-simulated
else
  fail usbdrive-never-simulated "status $SIM_STATUS, output $SIM_OUTPUT"
fi
usbdrive usbdrive-before before 1 "$drive_lines" "$DRIVE_TO_HOST"
usbdrive usbdrive-during during 1 "$drive_lines" "$DRIVE_TO_HOST"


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
logged "POWERSTATUS" # the first service tick: the wait's watchdog runs
# The last kick, the harness's own: unitctl stopped, then the device opened
# and closed without the magic character, which the kernel takes as a kick
# and leaves the watchdog running.
before=$(date +%s%N)
machine_run 'kill -STOP $(pidof unitctl) && printf k >/dev/watchdog' 5
after=$(date +%s%N)
# The i6300ESB resets one period after the last kick (two stages of half a
# period each), two at the most; QEMU reports it as its WATCHDOG event.
if machine_event WATCHDOG 30; then
  since=$(((MACHINE_EVENT_NS - before) / 1000000)) until=$(((MACHINE_EVENT_NS - after) / 1000000))
  gone=no
  for _ in $(seq 50); do machine_alive && sleep 0.1 || { gone=yes; break; }; done
  if [[ $MACHINE_EVENT == *'"action": "reset"'* ]] && [ "$since" -ge $((period * 1000)) ] && [ "$until" -le $((2 * period * 1000)) ] && [ "$gone" = yes ]; then
    pass "watchdog-reset (${until} to ${since} ms after the kick)"
  else
    fail watchdog-reset "$MACHINE_EVENT ${until} to ${since} ms after the kick, the machine gone: $gone"
  fi
else
  fail watchdog-reset "no WATCHDOG event within 30 s of the kick"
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
