#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the project the ways that board images and Debian packages build it,
# and checks what comes out.
#
#   packaging.sh board-stage SOURCE WORK  cross build as Buildroot drives it, staged with DESTDIR
#   packaging.sh board-deb SOURCE WORK    the same build tree made into the board package
#   packaging.sh host-deb SOURCE WORK     the host tools package
#
# A throwaway signing key file stands in for the production one.
set -euo pipefail
export LC_ALL=C

step=$1
source=$(cd "$2" && pwd)
work=$3
mkdir -p "$work"
work=$(cd "$work" && pwd)

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Compares a list (standard input) with the expected one, line by line.
same_list() {
  local what=$1 expected=$2 actual
  actual=$(cat)
  [ "$actual" = "$expected" ] || fail "$what:"$'\n'"$(diff <(echo "$expected") <(echo "$actual") || true)"
}

keyfile() {
  local file=$work/sign.key
  if [ ! -f "$file" ]; then
    (umask 077 && od -An -N32 -tx1 /dev/urandom | tr -d ' \n' | sed 's/.\{32\}/&\n/g' >"$file")
  fi
  echo "$file"
}

# The key file's values must not reach the cache.
check_cache() {
  local cache=$1/CMakeCache.txt value
  while read -r value; do
    ! grep -qi "$value" "$cache" || fail "a value of the key file is in $cache"
  done <"$(keyfile)"
}

# Every file of the board tools is an ARM EABI5 soft-float executable that
# needs the C library alone.
check_board_binaries() {
  local binary header needed
  for binary in "$@"; do
    header=$(readelf -h "$binary")
    grep -q 'Class: *ELF32' <<<"$header" || fail "$binary is not 32-bit"
    grep -q 'Machine: *ARM' <<<"$header" || fail "$binary is not for ARM"
    grep -q 'Flags:.*Version5 EABI, soft-float ABI' <<<"$header" || fail "$binary is not EABI5 soft-float"
    needed=$(readelf -d "$binary" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
    [ "$needed" = libc.so.6 ] || fail "$binary needs: $needed"
  done
}

board_build=$work/board-build

board_stage() {
  local stage=$work/board-stage
  rm -rf "$board_build" "$stage"
  # Buildroot's CMake package infrastructure, in short.
  cmake -S "$source" -B "$board_build" -G "Unix Makefiles" \
    -DCMAKE_TOOLCHAIN_FILE="$source/cmake/arm-linux-gnueabi.cmake" \
    -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
    -DUNITCTL_SIGN_KEY_FILE="$(keyfile)" >"$work/board-configure.log"
  make -C "$board_build" -j2 >"$work/board-build.log"
  make -C "$board_build" install/fast DESTDIR="$stage" >"$work/board-install.log"

  (cd "$stage" && find . -mindepth 1 -not -type d | sort) | same_list "staged files" "./usr/bin/bytecount
./usr/sbin/unitctl
./usr/share/man/man1/bytecount.1
./usr/share/man/man8/unitctl.8"
  check_board_binaries "$stage/usr/sbin/unitctl" "$stage/usr/bin/bytecount"
  [ ! -e "$board_build/tests" ] || fail "the tests were configured"
  if [ -e "$board_build/devboard" ] || [ -e "$board_build/sim" ]; then
    fail "the simulator was configured"
  fi
  ! grep -qi gtest "$board_build/CMakeCache.txt" || fail "GoogleTest was configured"
  check_cache "$board_build"
}

# Checks a package's control fields and its file list.
check_deb() {
  local deb=$1 arch=$2 files=$3 field
  [ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ] || fail "$deb: architecture $(dpkg-deb -f "$deb" Architecture)"
  [ "$(dpkg-deb -f "$deb" Version)" = "$(version)" ] || fail "$deb: version $(dpkg-deb -f "$deb" Version)"
  for field in Maintainer Description Section Priority; do
    [ -n "$(dpkg-deb -f "$deb" $field)" ] || fail "$deb: no $field"
  done
  dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sort | same_list "files of $deb" "$files"
  # Neither errors nor warnings; notes (I:) are accepted.
  lintian --allow-root "$deb" >"$work/lintian.log" 2>&1 || true
  if grep -E '^[EW]:' "$work/lintian.log"; then
    fail "lintian on $deb"
  fi
}

# The Debian spelling of the version that the tools print.
version() {
  sed -n 's/^#define UNITCTL_PACKAGE_VERSION "\(.*\)"/\1/p' "$work"/*/generated/version/version.h | head -n 1
}

docs() {
  echo "./usr/share/doc/$1/changelog.gz
./usr/share/doc/$1/copyright"
}

board_deb_files() {
  echo "./usr/bin/bytecount
./usr/sbin/unitctl
$(docs unitctl)
./usr/share/man/man1/bytecount.1.gz
./usr/share/man/man8/unitctl.8.gz"
}

board_deb() {
  [ -f "$board_build/CMakeCache.txt" ] || fail "no board build: run board-stage first"
  cmake "$board_build" -DUNITCTL_PACKAGE=ON >"$work/board-package.log"
  make -C "$board_build" -j2 >>"$work/board-package.log"
  (cd "$board_build" && rm -f ./*.deb && cpack) >>"$work/board-package.log"
  local deb
  deb=$(ls "$board_build"/unitctl_*_armel.deb) || fail "no armel package"
  [ "$(find "$board_build" -maxdepth 1 -name '*.deb' | wc -l)" -eq 1 ] || fail "more than the board package"
  check_deb "$deb" armel "$(board_deb_files)"
  # The lowest C library the binaries need, from their symbol versions: 64-bit
  # time on a 32-bit target needs the C library of 2.34 or later.
  [ "$(dpkg-deb -f "$deb" Depends)" = "libc6 (>= 2.34)" ] || fail "$deb: Depends: $(dpkg-deb -f "$deb" Depends)"
  local unpacked=$work/board-deb
  rm -rf "$unpacked" && dpkg-deb -x "$deb" "$unpacked"
  check_board_binaries "$unpacked/usr/sbin/unitctl" "$unpacked/usr/bin/bytecount"
  check_cache "$board_build"
}

host_deb() {
  local build=$work/host-build
  rm -rf "$build"
  cmake -S "$source" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
    -DBUILD_TESTING=OFF -DUNITCTL_PACKAGE=ON -DUNITCTL_SIGN_KEY_FILE="$(keyfile)" >"$work/host-configure.log"
  cmake --build "$build" >"$work/host-build.log"
  (cd "$build" && cpack) >"$work/host-package.log"
  local arch deb expected
  arch=$(dpkg --print-architecture)
  deb=$(ls "$build"/unitctl-host_*_"$arch".deb) || fail "no host package"
  expected="./usr/bin/devboard
./usr/bin/unitctl-sim
$(docs unitctl-host)
./usr/share/man/man1/devboard.1.gz
./usr/share/man/man1/unitctl-sim.1.gz"
  if [ -f "$source/upgradesign/CMakeLists.txt" ]; then
    expected=$(printf '%s\n%s\n%s\n' "$expected" ./usr/bin/upgradesign ./usr/share/man/man1/upgradesign.1.gz | sort)
  fi
  check_deb "$deb" "$arch" "$expected"
  # cmake --install with Ninja, prefix and DESTDIR: both components.
  local stage=$work/host-stage
  rm -rf "$stage"
  DESTDIR=$stage cmake --install "$build" --prefix /usr >/dev/null
  (cd "$stage" && find . -mindepth 1 -not -type d | sort) | same_list "cmake --install" \
    "$(printf '%s\n%s\n' "$(board_deb_files)" "$expected" | sort)"
  # The host tools link the C++ runtime; dpkg-shlibdeps names what they need.
  dpkg-deb -f "$deb" Depends | grep -q 'libc6 (>= 2\.[0-9]*)' || fail "$deb: Depends: $(dpkg-deb -f "$deb" Depends)"
  check_cache "$build"
}

case $step in
  board-stage) board_stage ;;
  board-deb) board_deb ;;
  host-deb) host_deb ;;
  *) fail "unknown step $step" ;;
esac
echo "ok: $step"
