#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Lints every manual page in a folder with both formatters that man uses:
# any warning fails.
set -euo pipefail
status=0
pages=("$1"/*.[1-8])
[ -e "${pages[0]}" ] || { echo "no manual pages in $1" >&2; exit 1; }
for page in "${pages[@]}"; do
  mandoc -T lint -W warning "$page" || status=1
  warnings=$(groff -man -ww -z "$page" 2>&1)
  if [ -n "$warnings" ]; then
    echo "$warnings"
    status=1
  fi
done
exit $status
