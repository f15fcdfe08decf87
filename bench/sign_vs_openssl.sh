#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Whole-command throughput of the upgrade signature check against OpenSSL's
# AES-128-CBC over the same content, all of it in the page cache:
#   unitctl checksign UPGRADE             header + content, MAC of the content
#   openssl enc -aes-128-cbc -nopad       the content, software AES (AES-NI masked)
#   openssl enc -aes-128-cbc -nopad       the content, AES-NI on (reference)
# The board I/O device is opened by every command, so the simulated build runs
# against a scratch board. Uses the release build (built here if missing).
# SIZE_MIB (default 256) sets the content size, RUNS (default 5) the runs.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build/release}
size_mib=${SIZE_MIB:-256}
runs=${RUNS:-5}
if [ ! -x "$build/unitctl/unitctl-sim" ]; then
  cmake --preset release >/dev/null
  cmake --build --preset release
fi
# The build's key and chaining value, as hex, from its generated header.
signvalue() { sed -n "s/^#define $1 //p" "$build/generated/signkey.h" | sed 's/0x//g; s/, //g'; }
key=$(signvalue UNITCTL_SIGN_KEY_BYTES)
iv=$(signvalue UNITCTL_SIGN_IV_BYTES)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export UNITCTL_BOARD=$work/board
"$build/devboard/devboard" init >/dev/null
head -c $((size_mib << 20)) /dev/urandom >"$work/content"
"$build/unitctl/unitctl-sim" createsign "$work/content" "$work/header" >/dev/null
cat "$work/header" "$work/content" >"$work/upgrade"
cat "$work/upgrade" "$work/content" >/dev/null  # into the page cache

# openssl must agree with the signature just written: last cipher block.
mac=$(openssl enc -aes-128-cbc -nopad -K "$key" -iv "$iv" -in "$work/content" | tail -c 16 | od -An -tx1 | tr -d ' \n')
stored=$(head -c 18 "$work/header" | tail -c 16 | od -An -tx1 | tr -d ' \n')
[ "$mac" = "$stored" ] || { echo "signature $stored differs from openssl's $mac" >&2; exit 1; }

soft="~0x200000200000000"  # CPUID bits of AES-NI and PCLMULQDQ off
hyperfine -N --warmup 1 --runs "$runs" --export-json "$work/times.json" \
  -n checksign "$build/unitctl/unitctl-sim checksign $work/upgrade" \
  -n openssl-soft "env OPENSSL_ia32cap=$soft openssl enc -aes-128-cbc -nopad -K $key -iv $iv -in $work/content -out /dev/null" \
  -n openssl-aesni "openssl enc -aes-128-cbc -nopad -K $key -iv $iv -in $work/content -out /dev/null"

jq -r --argjson bytes $((size_mib << 20)) '
  (.results | map({(.command): .}) | add) as $r
  | def rate(x): $bytes / x / 1e6;
  ($r["checksign"]) as $c | ($r["openssl-soft"]) as $s | ($r["openssl-aesni"]) as $a
  | "MB/s (wall, mean)      checksign \(rate($c.mean) | floor)  openssl-soft \(rate($s.mean) | floor)  openssl-aesni \(rate($a.mean) | floor)",
    "MB/s (user+sys, mean)  checksign \(rate($c.user + $c.system) | floor)  openssl-soft \(rate($s.user + $s.system) | floor)  openssl-aesni \(rate($a.user + $a.system) | floor)",
    "checksign / openssl-soft: wall \($s.mean / $c.mean * 100 | floor / 100)x, cpu \(($s.user + $s.system) / ($c.user + $c.system) * 100 | floor / 100)x"
' "$work/times.json"
