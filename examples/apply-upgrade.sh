#!/bin/sh
# SPDX-License-Identifier: MIT
# apply-upgrade.sh UPGRADE DEST: checks the signature of an upgrade file and,
# only when it is good, writes its content (the file without its 512-byte
# signature header) to DEST, a file or a flash partition's device node.
#
# UPGRADE is read once, into a private copy: the bytes checked are the bytes
# written, whatever happens to UPGRADE meanwhile. Where the copy goes:
#   - DEST a regular file, or not there yet: beside DEST, in its directory,
#     which must be writable and have room for UPGRADE. The checked copy
#     drops its header in place, is flushed to its medium and is renamed
#     over DEST, so DEST is the old file or the new one, never a mixture.
#     The new DEST is a new file: it has the mode the umask gives a new
#     file, not the old file's mode or owner.
#   - DEST a device (or a link, or anything else): in $TMPDIR (/tmp by
#     default, often a small RAM file system), which needs room for the
#     whole of UPGRADE; DEST is written in place. When `df -P` says $TMPDIR
#     has less room than UPGRADE's size, nothing is copied (status 2).
# The copy goes whatever ends the script (SIGKILL aside).
#
# Exit status:
#   0  the signature is good and the content was written
#   1  usage
#   2  not applied, DEST untouched: the signature is invalid, the file is
#      not an upgrade file (unitctl checksign's status is printed), it
#      cannot be read or copied, there is no room for the copy, or a
#      signal (HUP, INT, TERM) came before the write began
#   3  the signature is good but the write failed, or a signal came once
#      it had begun: a device DEST may be partly written; a regular DEST is
#      whole, the old file or, when the rename was done, the new one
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

# flush FILE: FILE's data on its medium; a sync that takes no file (an older
# one) flushes everything instead.
flush() {
  sync "$1" 2>/dev/null || sync
}

# A copy in $TMPDIR that does not fit would fill a RAM file system that the
# whole board shares: refuse before copying. Without an answer from df,
# the copy itself finds out.
check_room() {
  need=$(bytecount "$upgrade" 2>/dev/null) || return 0
  free=$(df -P "$1" 2>/dev/null | { read -r _ && read -r _ _ _ kib _ && echo "$kib"; }) || return 0
  case $free in '' | *[!0-9]*) return 0 ;; esac
  if [ $(((need + 1023) / 1024)) -gt "$free" ]; then
    echo "apply-upgrade: no room for a private copy of $upgrade ($need bytes) in $1 ($((free * 1024)) bytes free), not applied"
    exit 2
  fi
}

# replace_dest: the checked copy ($size bytes) becomes DEST. Its header goes
# in place (dd reads each block before the write that overwrites it, and the
# second dd cuts the length to the content's), and the content is on the
# medium before the rename makes it DEST.
replace_dest() {
  dd if="$copy" of="$copy" bs=512 skip=1 conv=notrunc 2>/dev/null &&
    dd if=/dev/null of="$copy" bs=1 seek=$((size - 512)) 2>/dev/null &&
    chmod "$(umask -S),a-x" "$copy" &&
    flush "$copy" &&
    mv -f "$copy" "$dest"
}

if [ -L "$dest" ] || { [ -e "$dest" ] && [ ! -f "$dest" ]; }; then
  dir=${TMPDIR:-/tmp}
  beside=0
  check_room "$dir"
else
  case $dest in
    */*) dir=${dest%/*} ;;
    *) dir=. ;;
  esac
  dir=${dir:-/}
  beside=1
fi

# Only this script may write the copy.
copy=$(umask 077 && mktemp "$dir/.apply-upgrade.XXXXXX") || {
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
  flush "$dir"
else
  # The checked copy goes past its header in one pass; DEST gets nothing
  # but the content.
  dd if="$copy" of="$dest" bs=512 skip=1 2>/dev/null || write_failed
  flush "$dest"
fi
echo "apply-upgrade: $((size - 512)) bytes applied to $dest"
