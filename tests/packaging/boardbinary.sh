# shellcheck shell=bash
# SPDX-License-Identifier: MIT
# Sourced by the tests that check a board's unitctl as a build system made
# it; the caller defines fail.

# BINARY needs the C library alone. With "keyed" (a board built with upgrade
# keys) it may also name its own interpreter, the C library's dynamic loader:
# a BearSSL built with the stack protector reads the guard that glibc on ARM
# exports from the loader. Nothing else either way.
check_needs_libc() {
  local binary=$1 keyed=${2:-} allowed=libc.so.6 needed interp
  needed=$(readelf -d "$binary" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort)
  if [ "$keyed" = keyed ]; then
    interp=$(readelf -lW "$binary" | sed -n 's/.*\[Requesting program interpreter: \(.*\)\]/\1/p')
    [ -n "$interp" ] || fail "$binary has no interpreter"
    allowed+=$'\n'$(basename "$interp")
  fi
  if ! grep -qx libc.so.6 <<<"$needed" || [ -n "$(comm -23 <(echo "$needed") <(sort <<<"$allowed"))" ]; then
    fail "$binary needs: $(echo "$needed" | tr '\n' ' ')"
  fi
}

# The uncompressed point of each public key of a PEM file, as OpenSSL reads
# it (the last 65 bytes of its DER form), in hex digits, one key a line.
public_key_points() {
  local line block=""
  while IFS= read -r line; do
    [ "$line" != "-----BEGIN PUBLIC KEY-----" ] || block=""
    block+=$line$'\n'
    [ "$line" = "-----END PUBLIC KEY-----" ] || continue
    openssl pkey -pubin -outform DER <<<"$block" | tail -c 65 | od -An -v -tx1 | tr -d ' \n'
    echo
  done <"$1"
}

# BINARY holds every key of the PEM file KEYS: the configure read them all,
# and right.
check_holds_public_keys() {
  local binary=$1 keys=$2 bytes point count=0
  bytes=$(od -An -v -tx1 "$binary" | tr -d ' \n')
  while read -r point; do
    [ ${#point} -eq 130 ] || fail "OpenSSL did not read a key of $keys"
    [[ $bytes == *"$point"* ]] || fail "$binary lacks the key $point of $keys"
    count=$((count + 1))
  done < <(public_key_points "$keys")
  [ "$count" -gt 0 ] || fail "no public key in $keys"
}
