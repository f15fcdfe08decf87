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
# Inverts every bit of a byte, so that a file changes whatever the byte was.
flip=$(cd "$(dirname "$0")/../support" && pwd)/flip.sh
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
expect button "$OUTCOME_STATUS" "$OUTCOME_LINE" during_wait "board key --wait 60 press" "$devboard" run -- "$usbgadget"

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
# DEST in a folder of its own and TMPDIR empty, so that any copy left behind
# shows; an old DEST to see whether it was kept or replaced.
out=$work/out
dest=$out/dest
mkdir "$out" "$work/tmp"
export TMPDIR=$work/tmp
umask 022
old_dest() { printf 'old' >"$dest"; }
# The device DEST: a null device of the test's own where it may make one (as
# root), so that a script that took the device for a file would rename over
# this node, not over the machine's /dev/null, which no one else can.
device=/dev/null
if mknod "$work/null" c 1 3 2>/dev/null && : 2>/dev/null >"$work/null"; then device=$work/null; fi

# no_leftovers NAME: nothing beside DEST, nothing in TMPDIR.
no_leftovers() {
  local left
  left=$(find "$out" "$TMPDIR" -mindepth 1 ! -path "$dest")
  [ -z "$left" ] || fail "$1: left behind: $left"
}

# kept NAME: the old DEST is whole, and no copy is left.
kept() {
  printf old | cmp -s - "$dest" || fail "$1: the old DEST was not kept"
  no_leftovers "$1"
}

# A new DEST replaces the old, with the mode a new file takes from the umask;
# a missing TMPDIR does not matter when the copy goes beside DEST.
old_dest
outcome APPLY_GOOD 1300 "$dest"
expect apply-good "$OUTCOME_STATUS" "$OUTCOME_LINE" \
  env TMPDIR="$work/none" "$devboard" run -- "$apply" "$work/upgrade" "$dest"
cmp -s "$work/content" "$dest" || fail "apply-good: DEST is not the content"
[ "$(stat -c %a "$dest")" = 644 ] || fail "apply-good: DEST has mode $(stat -c %a "$dest")"
no_leftovers apply-good

old_dest
cp "$work/upgrade" "$work/changed"
"$flip" "$work/changed" 1000
outcome APPLY_CHANGED "$work/changed"
expect apply-changed "$OUTCOME_STATUS" "$OUTCOME_LINE" \
  "$devboard" run -- "$apply" "$work/changed" "$dest"
head -c 300 "$work/upgrade" >"$work/short"
outcome APPLY_SHORT "$work/short"
expect apply-short "$OUTCOME_STATUS" "$OUTCOME_LINE" \
  "$devboard" run -- "$apply" "$work/short" "$dest"
expect apply-missing 2 "apply-upgrade: $work/none: cannot be read or copied, not applied" \
  "$devboard" run -- "$apply" "$work/none" "$dest"
kept apply-refused

rm -f "$dest"
expect apply-usage 1 "usage: apply-upgrade.sh UPGRADE DEST" "$devboard" run -- "$apply" "$work/upgrade"
expect apply-extra 1 "usage: apply-upgrade.sh UPGRADE DEST" \
  "$devboard" run -- "$apply" "$work/upgrade" "$dest" "$work/dest2"
if [ -e "$dest" ] || [ -e "$work/dest2" ]; then fail "apply-extra: wrote a file"; fi

# The file changes on its medium right after a good check: what was checked
# is what is applied. A unitctl in front of the simulated one changes UPGRADE
# once its check has passed.
mkdir "$work/racing"
cat >"$work/racing/unitctl" <<RACE
#!/bin/sh
"$work/bin/unitctl" "\$@"
status=\$?
"$flip" "$work/upgrade" 700
exit \$status
RACE
chmod +x "$work/racing/unitctl"
cp "$work/upgrade" "$work/upgrade.orig"
expect apply-race 0 "apply-upgrade: 1300 bytes applied to $dest" \
  env PATH="$work/racing:$PATH" "$apply" "$work/upgrade" "$dest"
cmp -s "$work/upgrade" "$work/upgrade.orig" && fail "apply-race: the stand-in did not change UPGRADE"
cmp -s "$work/content" "$dest" || fail "apply-race: bytes that were not checked reached DEST"
no_leftovers apply-race
mv "$work/upgrade.orig" "$work/upgrade"

# Stand-ins for the tools the script calls, first on its PATH: a dd that
# stops part-way, a dd or unitctl that holds once its work is done (the shell
# acts on a signal only when the command it waits for ends) until the test
# lets it go, a sync that cannot flush the file it is given (or a folder
# alone; a plain sync cannot fail), and a df that reports $kib KiB free, in
# 512-byte blocks unless told -k, as POSIX has it. A body may run the real
# tool as $real.
mkdir "$work/stand-in"
# shellcheck disable=SC2016 # expanded by the stand-in
df_lines='u=2; for a; do case $a in -*k*) u=1 ;; esac; done
echo "Filesystem $((1024 / u))-blocks Used Available Capacity Mounted on"
echo "tmpfs 64 60 $((kib * u)) 94% /tmp"'
stale_name=.apply-upgrade.Ab12z9
# shellcheck disable=SC2016 # expanded by the stand-in
declare -A bodies=(
  [none]=''
  [part_way]='"$real" "$@" count=1; exit 1'
  [held]="\"\$real\" \"\$@\"; s=\$?; : >\"$work/holding\"
for _ in \$(seq 6000); do [ -e \"$work/go\" ] || [ ! -d \"$work\" ] && break; sleep 0.05; done; exit \$s"
  [fails]='[ $# = 0 ] && exec "$real"; echo "sync: error syncing $1: Input/output error" >&2; exit 1'
  [fails_folder]='[ ! -d "$1" ] || exit 1; exec "$real" "$@"'
  [df_1k]="kib=1; $df_lines"
  [df_2k]="kib=2; $df_lines"
  [df_full_while_stale]="kib=2; [ ! -e \"$out/$stale_name\" ] || kib=1; $df_lines"
)

# with_stand_in TOOL BODY COMMAND...: runs COMMAND in the caller's place (the
# same pid) with a TOOL made of BODY first on its PATH; no TOOL, no stand-in.
with_stand_in() {
  local tool=$1 body=${bodies[$2]}
  shift 2
  rm -f "$work/stand-in/"*
  if [ -n "$tool" ]; then
    printf '#!/bin/sh\nreal=%s\n%s\n' "$(command -v "$tool")" "$body" >"$work/stand-in/$tool"
    chmod +x "$work/stand-in/$tool"
  fi
  exec env PATH="$work/stand-in:$PATH" "$@"
}

runs() { "$@"; }

# await FILE PID: waits until FILE is there; fails if PID ends first.
await() {
  until [ -e "$1" ]; do
    kill -0 "$2" 2>/dev/null || [ -e "$1" ] || return 1
    sleep 0.05
  done
}

# terminated SCRIPT...: runs the script in the background, sends it TERM once
# the held stand-in has done its work, then lets the stand-in end.
terminated() {
  rm -f "$work/holding" "$work/go"
  "$@" &
  local pid=$!
  ! await "$work/holding" $pid || kill -TERM $pid
  : >"$work/go"
  wait $pid
}

# Whatever stops the script, a regular DEST is the old file, whole, and no
# copy is left. A device is written in place from a copy in TMPDIR; the copy
# needs room where it goes. A signal is a failed write once the write has
# begun, and so is a flush that fails. A link is followed to DEST.
ln -s out/dest "$work/link"
while IFS='|' read -r name tool body how target status line; do
  old_dest
  # shellcheck disable=SC2059 # the formats are the table's
  expect "apply-$name" "$status" "apply-upgrade: $(printf "$line" "$target")" \
    "$how" with_stand_in "$tool" "$body" "$apply" "$work/upgrade" "$target"
  kept "apply-$name"
done <<CASES
write-fails|dd|part_way|runs|$dest|3|writing %s failed
link-write-fails|dd|part_way|runs|$work/link|3|writing %s failed
device-write-fails|dd|part_way|runs|$device|3|writing %s failed
flush-fails|sync|fails|runs|$dest|3|writing %s failed
folder-dest||none|runs|$out|3|writing %s failed
no-folder||none|runs|$out/no/dest|2|cannot make a private copy, not applied
term-checking|unitctl|held|terminated|$dest|2|interrupted, not applied
term-writing|dd|held|terminated|$dest|3|writing %s failed
term-writing-device|dd|held|terminated|$device|3|writing %s failed
no-room|df|df_1k|runs|$device|2|no room for a private copy of $work/upgrade (1812 bytes) in $TMPDIR (1024 bytes free), not applied
no-room-beside|df|df_1k|runs|$dest|2|no room for a private copy of $work/upgrade (1812 bytes) in $out (1024 bytes free), not applied
room|df|df_2k|runs|$device|0|1300 bytes applied to %s
CASES

# Once DEST is the new file, a flush of its folder that fails is a failed
# write too: the rename may not outlive a power cut.
old_dest
expect apply-folder-flush-fails 3 "apply-upgrade: writing $dest failed" \
  with_stand_in sync fails_folder "$apply" "$work/upgrade" "$dest"
cmp -s "$work/content" "$dest" || fail "apply-folder-flush-fails: DEST is not the new file"
no_leftovers apply-folder-flush-fails

# A link DEST (through a chain of links too, as long as the kernel follows)
# is followed to the file it names, which is written as DEST would be: a
# file is replaced from a copy beside it, which needs no TMPDIR. The link
# stays as it was.
mkdir "$work/real"
ln -s new "$work/real/next"
ln -s file "$work/real/l1"
for i in $(seq 2 39); do ln -s "l$((i - 1))" "$work/real/l$i"; done
while IFS='|' read -r name link tmp status line written; do
  rm -f "$dest" "$work/real/file" "$work/real/new"
  printf old >"$work/real/file"
  ln -s "$link" "$dest"
  expect "apply-link-$name" "$status" "apply-upgrade: $line" \
    env TMPDIR="$tmp" "$devboard" run -- "$apply" "$work/upgrade" "$dest"
  [ "$(readlink "$dest")" = "$link" ] || fail "apply-link-$name: the link was replaced"
  [ -z "$written" ] || cmp -s "$work/content" "$written" || fail "apply-link-$name: $written is not the content"
  [ "$written" = "$work/real/file" ] || printf old | cmp -s - "$work/real/file" ||
    fail "apply-link-$name: a file that the link does not name was written"
  left=$(find "$work/real" -name '.apply-upgrade.*')
  [ -z "$left" ] || fail "apply-link-$name: left behind: $left"
  no_leftovers "apply-link-$name"
done <<LINKS
file|../real/file|$work/none|0|1300 bytes applied to $dest|$work/real/file
chain-to-none|$work/real/next|$work/none|0|1300 bytes applied to $dest|$work/real/new
forty|$work/real/l39|$work/none|0|1300 bytes applied to $dest|$work/real/file
device|$device|$TMPDIR|0|1300 bytes applied to $dest|
loop|dest|$TMPDIR|2|$dest: a link that cannot be followed, not applied|
LINKS
rm -f "$dest"

# The copies that runs cut short (a power cut) left where the copy goes are
# removed before its room is measured: one an older script named, one whose
# pid no process has, one whose pid another program has now. Nothing else
# goes: names that are not a copy's, a folder or a link by a copy's name.
pid_max=$(cat /proc/sys/kernel/pid_max) # no process has it
stale=("$stale_name" ".apply-upgrade.$pid_max.Ab12z9" ".apply-upgrade.$$.Ab12z9")
others=(.apply-upgrade.Ab12z ".apply-upgrade.$pid_max.Ab12z9.x" ".apply-upgrade.x$pid_max.Ab12z9"
  ".apply-upgrade.$pid_max.Ab-2z9" apply-upgrade.Ab12z9 .apply-upgrade.Cd34y8 .apply-upgrade.Ef56x7)
old_dest
for name in "${stale[@]}" "${others[@]::5}"; do printf copy >"$out/$name"; done
mkdir "$out/${others[5]}"
ln -s "$work/content" "$out/${others[6]}"
expect apply-stale 0 "apply-upgrade: 1300 bytes applied to $dest" \
  with_stand_in df df_full_while_stale "$apply" "$work/upgrade" "$dest"
for name in "${stale[@]}"; do [ ! -e "$out/$name" ] || fail "apply-stale: $name was not removed"; done
for name in "${others[@]}"; do [ -e "$out/$name" ] || fail "apply-stale: $name was removed"; done
for name in "${others[@]}"; do rm -rf "${out:?}/$name"; done

# A run's copy stays while the run goes on: a second run beside the first,
# which is held once its check is done, leaves the first its copy.
old_dest
rm -f "$work/holding" "$work/go"
with_stand_in unitctl held "$apply" "$work/upgrade" "$dest" >"$work/first" 2>&1 &
first=$!
await "$work/holding" $first || fail "apply-beside-running: the first run ended before its check did"
expect apply-beside-running 0 "apply-upgrade: 1300 bytes applied to $out/second" \
  "$devboard" run -- "$apply" "$work/upgrade" "$out/second"
: >"$work/go"
status=0
wait $first || status=$?
if [ $status != 0 ] || [ "$(tail -n 1 "$work/first")" != "apply-upgrade: 1300 bytes applied to $dest" ]; then
  fail "apply-beside-running: the first run: status $status, output: $(cat "$work/first")"
fi
rm -f "$out/second"
no_leftovers apply-beside-running

if [ $failures -gt 0 ]; then
  echo "$failures failed"
  exit 1
fi
echo "all example cases passed"
