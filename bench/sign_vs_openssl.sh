#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Whole-command throughput of the host signing tool's check against OpenSSL's
# AES-128-CBC over the same content, all of it in the page cache, in one run:
#   upgradesign check UPGRADE         header + content, on the AES instructions
#   openssl enc -aes-128-cbc -nopad   the content, AES instructions on
#   upgradesign_tables check UPGRADE  the same tool on the table cipher
#   openssl enc -aes-128-cbc -nopad   the content, AES instructions masked
# then the peak memory of check. Uses the release build (brought up to date
# here), or the build in $BUILD as it is. SIZE_MIB (default 256) sets the content size, RUNS (default 10)
# the runs of each command.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build/release}
size_mib=${SIZE_MIB:-256}
runs=${RUNS:-10}
tool=$build/upgradesign/upgradesign
tables=$build/bench/upgradesign_tables
fail() {
  echo "sign_vs_openssl: $*" >&2
  exit 1
}
if [ -z "${BUILD:-}" ]; then
  [ -f "$build/build.ninja" ] || cmake --preset release >/dev/null || fail "configure failed"
  cmake --build --preset release --target upgradesign upgradesign_tables >/dev/null || fail "build failed"
fi
if [ ! -x "$tool" ] || [ ! -x "$tables" ]; then
  fail "no $tool or $tables: build them, or leave BUILD unset"
fi
grep -q '\baes\b' /proc/cpuinfo || fail "this processor has no AES instructions: the comparison needs them"
[ "$("$tool" --version | sed -n 's/^AES: //p')" = "processor instructions (AES-NI)" ] || fail "upgradesign does not run on the AES instructions"
[ "$("$tables" --version | sed -n 's/^AES: //p')" = "tables" ] || fail "upgradesign_tables does not run on the tables"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A pair of the benchmark's own, so that nothing depends on the build's.
key=$(od -An -tx1 -N16 /dev/urandom | tr -d ' \n')
iv=$(od -An -tx1 -N16 /dev/urandom | tr -d ' \n')
printf '# benchmark pair\n%s\n%s\n' "$key" "$iv" >"$work/pair.key"
head -c $((size_mib << 20)) /dev/urandom >"$work/content"
"$tool" --key-file "$work/pair.key" create "$work/content" "$work/header" || fail "create failed"
cat "$work/header" "$work/content" >"$work/upgrade"
cat "$work/upgrade" "$work/content" >/dev/null # into the page cache

# openssl must agree with the signature just written: its last cipher block.
mac=$(openssl enc -aes-128-cbc -nopad -K "$key" -iv "$iv" -in "$work/content" | tail -c 16 | od -An -tx1 | tr -d ' \n')
stored=$(head -c 18 "$work/header" | tail -c 16 | od -An -tx1 | tr -d ' \n')
[ "$mac" = "$stored" ] || fail "signature $stored differs from openssl's $mac"

# hyperfine stops on a command that fails.
soft="~0x200000200000000" # CPUID bits of AES-NI and PCLMULQDQ off
check="--key-file $work/pair.key check $work/upgrade"
encrypt="openssl enc -aes-128-cbc -nopad -K $key -iv $iv -in $work/content -out /dev/null"
hyperfine -N --warmup 1 --runs "$runs" --export-json "$work/times.json" \
  -n upgradesign "$tool $check" \
  -n openssl-aesni "$encrypt" \
  -n upgradesign-tables "$tables $check" \
  -n openssl-soft "env OPENSSL_ia32cap=$soft $encrypt" || fail "a timed command failed"

# Ratios are OpenSSL's time over ours (above 1: we are faster): of the medians,
# with the range from our slowest against its fastest run to the reverse; and
# of the mean CPU times (user + system), which the other load of a shared
# machine disturbs less than the wall clock.
jq -r --argjson bytes $((size_mib << 20)) '
  (.results | map({(.command): .}) | add) as $r
  | def cpu(x): x.user + x.system;
    def rate(x): $bytes / x / 1e6 | floor;
    def two(x): x * 100 | round / 100;
    def ratio(ours; theirs):
      "\(ours) vs \(theirs): wall \(two($r[theirs].median / $r[ours].median))x"
      + " (\(two($r[theirs].min / $r[ours].max))x to \(two($r[theirs].max / $r[ours].min))x),"
      + " cpu \(two(cpu($r[theirs]) / cpu($r[ours])))x";
  ($r | to_entries[] | "\(.key): median \(.value.median * 1000 | round) ms (\(.value.min * 1000 | round) to \(.value.max * 1000 | round)), \(rate(.value.median)) MB/s, cpu \(cpu(.value) * 1000 | round) ms"),
  ratio("upgradesign"; "openssl-aesni"),
  ratio("upgradesign-tables"; "openssl-soft")
' "$work/times.json"

/usr/bin/time -v "$tool" --key-file "$work/pair.key" check "$work/upgrade" 2>"$work/time.txt" >/dev/null || fail "check failed under /usr/bin/time"
peak=$(sed -n 's/^\tMaximum resident set size (kbytes): //p' "$work/time.txt")
echo "upgradesign check peak memory (${size_mib} MiB file): ${peak} KiB"
