#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Start-up cost of the tools, which the board's scripts call many times at
# boot: bytecount against stat(1) and /bin/true, unitctl's usage path
# against /bin/true. Uses the release build (built here if missing).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build/release}
if [ ! -x "$build/unitctl/unitctl" ]; then
  cmake --preset release >/dev/null
  cmake --build --preset release
fi
file=$(mktemp)
trap 'rm -f "$file"' EXIT
head -c 123456 /dev/urandom >"$file"

hyperfine -N --warmup 50 --runs 1000 \
  "$build/bytecount/bytecount $file" "stat -c %s $file" "/bin/true"
hyperfine -N --warmup 50 --runs 1000 -i \
  "$build/unitctl/unitctl" "/bin/true"

if [ -x build/armel/unitctl/unitctl ]; then
  for tool in unitctl/unitctl bytecount/bytecount; do
    arm-linux-gnueabi-strip -o "$file.strip" "build/armel/$tool"
    echo "stripped target size of $(basename "$tool"): $(stat -c %s "$file.strip") bytes"
    rm -f "$file.strip"
  done
fi
