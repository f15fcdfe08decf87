#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# What the board's upgrade check costs an ARM926EJ-S, counted rather than timed
# (emulated time says nothing about the board): guest instructions and
# data-cache misses per byte of content, counted in qemu-arm -cpu arm926 by the
# plugin of bench/armcount.cpp (its header tells the cache model), for
#   checksign     unitctl checksign UPGRADE, the board build (package-armel
#                 preset, configured here with a benchmark pair)
#   checksign-keys  the same with a board built with upgrade keys (a benchmark
#                 key pair), the file's signature block made by upgradesign
#   openssl-enc   openssl enc -aes-128-cbc -nopad, Debian's armel OpenSSL
#   cbc-HOW       bench/openssl_cbc.cpp: that OpenSSL's AES_cbc_encrypt over
#                 the file, for each HOW in OPENSSL_CBC (default "map:16
#                 map:512 read:2048"): mapped as checksign maps a regular
#                 file, a block or 512 bytes a call into a scratch buffer of
#                 that size (the fewest misses, or the fewest instructions);
#                 read 2048 bytes at a time, as the board's checksign reads
#                 what it cannot map
# on random content of each size in SIZES_KIB (default "1024 4096"), with the
# start-up (the same command on empty content) subtracted, each figure the
# mean over STACK_SHIFTS placements of the stack (see counted); then, per size,
# each cbc figure over checksign's (above 1: checksign costs less); and what
# the upgrade keys cost: checksign-keys' instructions per byte over
# checksign's (goal: at most 2.0), one verification (the instructions on empty
# content over checksign's; goal: at most 20 M), and both programs' stripped
# sizes (goal: at most 96 KiB).
#
# Debian's armel OpenSSL packages are fetched with apt-get download and
# unpacked under build/signcount, not installed: the armel openssl command
# cannot be installed beside the host's, and libssl3:armel only at the host's
# exact version. That needs the armel architecture in apt's lists:
#   dpkg --add-architecture armel && apt-get -o DPkg::Lock::Timeout=900 update
set -euo pipefail
cd "$(dirname "$0")/.."
work=build/signcount
sizes_kib=${SIZES_KIB:-"1024 4096"}
cbc_ways=${OPENSSL_CBC:-"map:16 map:512 read:2048"}
sysroot=/usr/arm-linux-gnueabi
multiarch=usr/lib/arm-linux-gnueabi
fail() {
  echo "sign_count: $*" >&2
  exit 1
}
for tool in qemu-arm arm-linux-gnueabi-g++ arm-linux-gnueabi-strip apt-get dpkg-deb cmake openssl od awk; do
  command -v "$tool" >/dev/null || fail "$tool is needed (scripts/setup bench installs it)"
done
[ -e "$sysroot/lib/ld-linux.so.3" ] || fail "no armel C library in $sysroot (apt-get install g++-arm-linux-gnueabi)"
mkdir -p "$work"
work=$(cd "$work" && pwd)

# The counting plugin, a host build (release preset).
plugin=build/release/bench/libarmcount.so
[ -f build/release/build.ninja ] || cmake --preset release >/dev/null || fail "configuring the release build failed"
cmake --build --preset release --target armcount upgradesign >/dev/null || fail "building the plugin failed"
upgradesign=build/release/upgradesign/upgradesign

# The board build, signing with the benchmark's own pair.
key=00112233445566778899aabbccddeeff
iv=0f1e2d3c4b5a69788796a5b4c3d2e1f0
printf '# benchmark pair\n%s\n%s\n' "$key" "$iv" >"$work/bench.key"
board=$work/board
if [ ! -f "$board/build.ninja" ]; then
  cmake --preset package-armel -B "$board" -DUNITCTL_SIGN_KEY_FILE="$work/bench.key" >/dev/null ||
    fail "configuring the board build failed"
fi
cmake --build "$board" --target unitctl >/dev/null || fail "building the board's unitctl failed"
unitctl=$board/unitctl/unitctl

# The board that requires upgrade keys: the benchmark's own pair of them.
[ -f "$work/bench-sign.key" ] || (umask 077 && openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 \
  -out "$work/bench-sign.key" 2>/dev/null && openssl pkey -in "$work/bench-sign.key" -pubout -out "$work/bench-sign.pub") ||
  fail "making the benchmark's key pair failed"
board_keys=$work/board-keys
if [ ! -f "$board_keys/build.ninja" ]; then
  cmake --preset package-armel -B "$board_keys" -DUNITCTL_SIGN_KEY_FILE="$work/bench.key" \
    -DUNITCTL_UPGRADE_PUBLIC_KEYS="$work/bench-sign.pub" >/dev/null || fail "configuring the board build with keys failed"
fi
cmake --build "$board_keys" --target unitctl >/dev/null || fail "building the board's unitctl with keys failed"
unitctl_keys=$board_keys/unitctl/unitctl

# Debian's armel OpenSSL, unpacked.
openssl_root=$work/openssl
if [ ! -x "$openssl_root/usr/bin/openssl" ]; then
  mkdir -p "$work/debs"
  (cd "$work/debs" && apt-get download libssl3:armel libssl-dev:armel openssl:armel) >/dev/null 2>&1 ||
    fail "apt-get download of libssl3:armel libssl-dev:armel openssl:armel failed; run: dpkg --add-architecture armel && apt-get -o DPkg::Lock::Timeout=900 update"
  for deb in "$work"/debs/*.deb; do dpkg-deb -x "$deb" "$openssl_root" || fail "unpacking $deb failed"; done
fi
cbc=$work/openssl_cbc
arm-linux-gnueabi-g++ -std=c++20 -O2 -march=armv5te -mtune=arm926ej-s -Wno-deprecated-declarations \
  -I"$openssl_root/usr/include" -I"$openssl_root/usr/include/arm-linux-gnueabi" -o "$cbc" bench/openssl_cbc.cpp \
  -L"$openssl_root/$multiarch" -lcrypto || fail "building openssl_cbc failed"

# The guest's root for qemu-arm -L: the cross C library, the unpacked OpenSSL
# libraries, and a board I/O device for unitctl to open (checksign never uses
# it, but the command front end opens it before any command).
root=$work/root
mkdir -p "$root/dev" "$root/usr/lib"
ln -sfn "$sysroot/lib" "$root/lib"
ln -sfn "$openssl_root/$multiarch" "$root/$multiarch"
: >"$root/dev/mirelio"
guest() { qemu-arm -cpu arm926 -L "$root" -E LD_LIBRARY_PATH=/$multiarch "$@"; }
# Where the stack falls decides which cache sets its frames share with the
# tables, and one placement can move the misses by several per cent either
# way; the board's kernel places the stack at random. So each program runs
# with its stack shifted by each of STACK_SHIFTS bytes (environment strings of
# that length), and the counts are the mean of those runs.
stack_shifts=${STACK_SHIFTS:-"0 512 1024 1536 2048 2560 3072 3584"}
counted() {
  local out=$1 shift_bytes runs=0 output
  shift
  : >"$out.runs"
  for shift_bytes in $stack_shifts; do
    rm -f "$out.one"
    output=$(guest -E "STACK_SHIFT=$(printf '%*s' "$shift_bytes" '')" -plugin "$PWD/$plugin,out=$out.one" "$@") ||
      return 1
    [ -s "$out.one" ] || return 1
    cat "$out.one" >>"$out.runs"
    runs=$((runs + 1))
  done
  awk -v runs="$runs" '{ sum[$1] += $2 } END { for (k in sum) printf "%s %d\n", k, sum[k] / runs + 0.5 }' \
    "$out.runs" >"$out"
  rm -f "$out.one" "$out.runs"
  printf '%s\n' "$output"
}

# One tool's counts for one content file: $work/counts/TOOL.SIZE
count() {
  local tool=$1 size=$2 content=$3 out=$work/counts/$1.$2
  case $tool in
    checksign)
      guest "$unitctl" createsign "$content" "$work/header" >/dev/null || fail "createsign failed"
      cat "$work/header" "$content" >"$work/upgrade"
      [ "$(counted "$out" "$unitctl" checksign "$work/upgrade")" = "Signature OK" ] || fail "checksign failed on $size KiB"
      ;;
    checksign-keys)
      guest "$unitctl_keys" createsign "$content" "$work/header" >/dev/null || fail "createsign failed"
      "$upgradesign" --sign-key "$work/bench-sign.key" sign "$work/header" "$content" || fail "upgradesign sign failed"
      cat "$work/header" "$content" >"$work/upgrade"
      [ "$(counted "$out" "$unitctl_keys" checksign "$work/upgrade")" = "Signature OK" ] ||
        fail "checksign with keys failed on $size KiB"
      ;;
    openssl-enc)
      counted "$out" "$openssl_root/usr/bin/openssl" enc -aes-128-cbc -nopad -K "$key" -iv "$iv" -in "$content" \
        -out /dev/null || fail "openssl enc failed on $size KiB"
      ;;
    cbc-*)
      local mac
      mac=$(counted "$out" "$cbc" "$key" "$iv" "$content" "${tool#cbc-}") || fail "openssl_cbc $tool failed on $size KiB"
      # Both sides must compute the same MAC: the signature just written.
      [ "$size" = 0 ] || [ "$mac" = "$(od -An -tx1 -j2 -N16 "$work/header" | tr -d ' \n')" ] ||
        fail "openssl_cbc's MAC $mac is not checksign's signature on $size KiB"
      ;;
  esac
  [ -s "$out" ] || fail "the plugin wrote no counts for $tool on $size KiB"
}

tools="checksign checksign-keys openssl-enc"
for way in $cbc_ways; do tools="$tools cbc-$way"; done
rm -rf "$work/counts"
mkdir -p "$work/counts"
for size in 0 $sizes_kib; do
  head -c $((size << 10)) /dev/urandom >"$work/content"
  for tool in $tools; do count "$tool" "$size" "$work/content"; done
done

# Per byte, start-up subtracted. Misses are line fills: the guest's loads and
# the page-cache side of read(2); stores that miss go to the write buffer.
value() { awk -v k="$2" '$1 == k { print $2 }' "$work/counts/$1"; }
fills() { echo $(($(value "$1" load_misses) + $(value "$1" read_load_misses))); }
buffered() { echo $(($(value "$1" store_misses) + $(value "$1" read_store_misses))); }
perbyte() {
  local tool=$1 size=$2
  awk -v bytes=$((size << 10)) \
    -v i="$(($(value "$tool.$size" instructions) - $(value "$tool.0" instructions)))" \
    -v f="$(($(fills "$tool.$size") - $(fills "$tool.0")))" \
    -v s="$(($(buffered "$tool.$size") - $(buffered "$tool.0")))" \
    'function round4(x) { return x > -0.00005 && x < 0.00005 ? 0 : x }
     BEGIN { printf "%.2f %.4f %.4f\n", i / bytes, round4(f / bytes), round4(s / bytes) }'
}
printf '%-14s %6s %9s %9s %13s\n' tool KiB instr/B misses/B store-miss/B
for size in $sizes_kib; do
  for tool in $tools; do
    read -r instr misses stores < <(perbyte "$tool" "$size")
    printf '%-14s %6d %9s %9s %13s\n' "$tool" "$size" "$instr" "$misses" "$stores"
  done
  read -r ours_i ours_m _ < <(perbyte checksign "$size")
  for way in $cbc_ways; do
    read -r theirs_i theirs_m _ < <(perbyte "cbc-$way" "$size")
    awk -v oi="$ours_i" -v om="$ours_m" -v ti="$theirs_i" -v tm="$theirs_m" -v size="$size" -v way="$way" \
      'BEGIN { printf "%d KiB: cbc-%s over checksign: instructions %.2fx, misses %.2fx\n", size, way, ti / oi, tm / om }'
  done
done

# What the upgrade keys cost.
for size in $sizes_kib; do
  read -r ours_i _ < <(perbyte checksign "$size")
  read -r keys_i _ < <(perbyte checksign-keys "$size")
  awk -v oi="$ours_i" -v ki="$keys_i" -v size="$size" \
    'BEGIN { printf "%d KiB: checksign-keys over checksign: instructions per byte %.2fx (goal at most 2.0x)\n", size, ki / oi }'
done
verification=$(($(value checksign-keys.0 instructions) - $(value checksign.0 instructions)))
echo "one verification (empty content, over checksign's): $verification instructions (goal at most 20000000)"
for program in "$unitctl" "$unitctl_keys"; do
  arm-linux-gnueabi-strip -o "$work/stripped" "$program" || fail "stripping $program failed"
  echo "$program stripped: $(stat -c %s "$work/stripped") bytes (goal with keys at most $((96 << 10)))"
done
