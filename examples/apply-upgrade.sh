#!/bin/sh
# SPDX-License-Identifier: MIT
# apply-upgrade.sh UPGRADE DEST: checks the signature of an upgrade file and,
# only when it is good, writes its content (the file without its 512-byte
# signature header) to DEST, a file or a flash partition's device node.
#
# UPGRADE is read once, into a private copy in $TMPDIR (/tmp by default,
# which needs room for the whole file): the bytes checked are the bytes
# written, whatever happens to UPGRADE meanwhile.
#
# Exit status:
#   0  the signature is good and the content was written
#   1  usage
#   2  not applied: the signature is invalid, the file is not an upgrade
#      file (unitctl checksign's status is printed), or it cannot be read
#      or copied
#   3  the signature is good but writing DEST failed
set -u

if [ $# -ne 2 ]; then
  echo "usage: apply-upgrade.sh UPGRADE DEST"
  exit 1
fi
upgrade=$1
dest=$2

# Only this script may write the copy, and it goes whatever ends the script.
copy=$(umask 077 && mktemp "${TMPDIR:-/tmp}/apply-upgrade.XXXXXX") || {
  echo "apply-upgrade: cannot make a private copy, not applied"
  exit 2
}
trap 'rm -f "$copy"' EXIT
trap 'exit 2' HUP INT TERM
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

# The checked copy goes past its header in one pass; DEST gets nothing but
# the content.
size=$(bytecount "$copy") || exit 3
if ! dd if="$copy" of="$dest" bs=512 skip=1 2>/dev/null; then
  echo "apply-upgrade: writing $dest failed"
  exit 3
fi
sync
echo "apply-upgrade: $((size - 512)) bytes applied to $dest"
