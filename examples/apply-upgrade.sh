#!/bin/sh
# SPDX-License-Identifier: MIT
# apply-upgrade.sh UPGRADE DEST: checks the signature of an upgrade file and,
# only when it is good, writes its content (the file without its 512-byte
# signature header) to DEST, a file or a flash partition's device node.
#
# A symbolic link DEST is followed to the file it names, through any chain
# of links, and that file is written as if it were DEST: a link to a device
# writes the device, a link to a regular file (or to no file yet) replaces
# that file as below. The link itself stays as it is, naming the new file.
#
# UPGRADE is read once, into a private copy: the bytes checked are the bytes
# written, whatever happens to UPGRADE meanwhile. Where the copy goes:
#   - DEST a regular file, or not there yet: beside DEST, in its directory,
#     which must be writable and have room for UPGRADE. The checked copy
#     drops its header in place, is flushed to its medium and is renamed
#     over DEST, so DEST is the old file or the new one, never a mixture.
#     The new DEST is a new file: it has the mode the umask gives a new
#     file, not the old file's mode or owner.
#   - DEST a device (or anything else): in $TMPDIR (/tmp by default, often
#     a small RAM file system), which needs room for the whole of UPGRADE;
#     DEST is written in place, and a block device is then flushed (a
#     character device's writes go to its driver, with nothing to flush).
# When `df -Pk` says the copy's directory has less room than UPGRADE's
# size, nothing is copied (status 2). The copy goes whatever ends the
# script (SIGKILL aside). Copies that earlier runs left there, cut short by
# a power cut or SIGKILL, are removed before the room is measured, unless
# their run is still going on; nothing else is: only files named as this
# script names its copies.
#
# Exit status:
#   0  the signature is good and the content was written
#   1  usage
#   2  not applied, DEST untouched: the signature is invalid, the file is
#      not an upgrade file (unitctl checksign's status is printed), it
#      cannot be read or copied, there is no room for the copy, DEST is a
#      link that cannot be followed (a loop of links), or a signal (HUP,
#      INT, TERM) came before the write began
#   3  the signature is good but the write or its flush to the medium
#      failed, or a signal came once the write had begun: a device DEST may
#      be partly written; a regular DEST is whole, the old file or, when
#      the rename was done, the new one
set -u

if [ $# -ne 2 ]; then
  echo "usage: apply-upgrade.sh UPGRADE DEST"
  exit 1
fi
upgrade=$1
dest=$2

copy=
trap '[ -z "$copy" ] || rm -f "$copy"' EXIT
trap 'echo "apply-upgrade: interrupted, not applied"; exit 2' HUP INT TERM

write_failed() {
  echo "apply-upgrade: writing $dest failed"
  exit 3
}

# flush FILE: puts FILE's data on its medium, and fails when that fails. A
# sync too old to take a file ignores it and flushes everything, which
# cannot fail.
flush() {
  sync "$1"
}

# parent PATH: sets $parent to the directory that holds PATH.
parent() {
  case $1 in
    */*)
      parent=${1%/*}
      parent=${parent:-/}
      ;;
    *) parent=. ;;
  esac
}

# A copy that does not fit would fill the file system it is made on: in
# $TMPDIR a RAM file system that the whole board shares. Refuse before
# copying. Without an answer from df, the copy itself finds out.
check_room() {
  need=$(bytecount "$upgrade" 2>/dev/null) || return 0
  free=$(df -Pk "$1" 2>/dev/null | { read -r _ && read -r _ _ _ kib _ && echo "$kib"; }) || return 0
  case $free in '' | *[!0-9]*) return 0 ;; esac
  if [ $(((need + 1023) / 1024)) -gt "$free" ]; then
    echo "apply-upgrade: no room for a private copy of $upgrade ($need bytes) in $1 ($((free * 1024)) bytes free), not applied"
    exit 2
  fi
}

# in_use PID: whether PID is a run of this script other than this one: after
# a reboot the pid in an old copy's name may be this run's, or another
# program's. The arguments in cmdline end in NULs, which grep may not read.
in_use() {
  [ "$1" != $$ ] && tr '\0' '\n' 2>/dev/null <"/proc/$1/cmdline" | grep -qF -e "${0##*/}"
}

# A copy is named .apply-upgrade.PID.XXXXXX after the run that made it, or
# .apply-upgrade.XXXXXX by an older script; mktemp's XXXXXX are letters and
# digits.
x='[0-9A-Za-z]'
xxxxxx=$x$x$x$x$x$x

# stale NAME: whether the copy .apply-upgrade.NAME is one of ours that no run
# is using.
stale() {
  # shellcheck disable=SC2254 # the patterns are meant
  case $1 in
    $xxxxxx) return 0 ;;
    [0-9]*.$xxxxxx) pid=${1%.*} ;;
    *) return 1 ;;
  esac
  case $pid in *[!0-9]*) return 1 ;; esac
  ! in_use "$pid"
}

# remove_stale DIR: removes the copies that runs cut short by a power cut or
# SIGKILL left in DIR, which would take its room for good. Nothing else is
# touched.
remove_stale() {
  for old in "$1"/.apply-upgrade.*; do
    if [ -f "$old" ] && [ ! -L "$old" ] && stale "${old#"$1"/.apply-upgrade.}"; then
      rm -f "$old" 2>/dev/null
    fi
  done
}

# replace_dest: the checked copy ($size bytes) becomes the file DEST names.
# Its header goes in place (dd reads each block before the write that
# overwrites it, and the second dd cuts the length to the content's), and
# the content is on the medium before the rename makes it DEST.
replace_dest() {
  dd if="$copy" of="$copy" bs=512 skip=1 conv=notrunc 2>/dev/null &&
    dd if=/dev/null of="$copy" bs=1 seek=$((size - 512)) 2>/dev/null &&
    chmod "$(umask -S),a-x" "$copy" &&
    flush "$copy" &&
    mv -f "$copy" "$target"
}

# The file DEST names: more links in a row than the kernel follows (40) are
# a loop. The "." keeps a line end that the link's text may end with.
target=$dest
hops=0
nl='
'
while [ -L "$target" ]; do
  hops=$((hops + 1))
  link=$([ $hops -le 40 ] && readlink "$target" && echo .) || {
    echo "apply-upgrade: $dest: a link that cannot be followed, not applied"
    exit 2
  }
  link=${link%.}
  link=${link%"$nl"}
  case $link in
    /*) target=$link ;;
    *) parent "$target" && target=${parent%/}/$link ;;
  esac
done

if [ -e "$target" ] && [ ! -f "$target" ]; then
  dir=${TMPDIR:-/tmp}
  beside=0
else
  parent "$target"
  dir=$parent
  beside=1
fi
remove_stale "$dir"
check_room "$dir"

# Only this script may write the copy.
copy=$(umask 077 && mktemp "$dir/.apply-upgrade.$$.XXXXXX") || {
  echo "apply-upgrade: cannot make a private copy, not applied"
  exit 2
}
if ! cat <"$upgrade" >"$copy"; then
  echo "apply-upgrade: $upgrade: cannot be read or copied, not applied"
  exit 2
fi

unitctl checksign "$copy"
status=$?
case $status in
  0) ;;
  104)
    echo "apply-upgrade: $upgrade: signature invalid, not applied"
    exit 2
    ;;
  100 | 103)
    echo "apply-upgrade: $upgrade: not a readable upgrade file (status $status), not applied"
    exit 2
    ;;
  *)
    echo "apply-upgrade: unitctl checksign failed with status $status, not applied"
    exit 2
    ;;
esac

size=$(bytecount "$copy") || exit 3
trap write_failed HUP INT TERM
if [ $beside -eq 1 ]; then
  replace_dest || write_failed
  copy=
  flush "$dir" || write_failed
else
  # The checked copy goes past its header in one pass; DEST gets nothing
  # but the content.
  dd if="$copy" of="$target" bs=512 skip=1 2>/dev/null || write_failed
  # A block device keeps the write in the kernel's cache; a character
  # device's went to its driver, and fsync refuses one.
  [ ! -b "$target" ] || flush "$target" || write_failed
fi
echo "apply-upgrade: $((size - 512)) bytes applied to $dest"
