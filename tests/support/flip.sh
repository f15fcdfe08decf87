#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Changes a file's data for a test that needs it wrong: every bit of the
# byte is flipped, so the file differs whatever the byte was. (Writing a
# constant over random data leaves it as it was once in 256 runs.)
#
#   flip.sh FILE OFFSET      inverts the byte at OFFSET of FILE in place
set -euo pipefail
byte=$(od -An -tu1 -j "$2" -N 1 "$1")
[ -n "$byte" ] || { echo "flip.sh: $1 has no byte at $2" >&2; exit 1; }
# shellcheck disable=SC2059 # the format is the one byte, as an octal escape
printf "$(printf '\\%03o' $((byte ^ 0xff)))" | dd of="$1" bs=1 seek="$2" conv=notrunc 2>/dev/null
