#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Buildroot package in a real Buildroot release tree, offline, as the
# README tells integrators to use it:
#
#   buildroot.sh prepare WORK SOURCE DEBIAN_SRC   trees, toolchain, sources
#   buildroot.sh check-package WORK    Buildroot's style check of the package
#   buildroot.sh parse WORK            the tree with the package off, on, and on without a key
#   buildroot.sh build WORK            make unitctl with upgrade keys for an ARM926T board, in a BR2_EXTERNAL tree
#
# Debian's arm-linux-gnueabi compilers stand in as a pre-installed external
# toolchain; the host tools Buildroot would download (pkgconf, and tar, which
# Debian has too old) and BearSSL are built from Debian's source packages
# (DEBIAN_SRC, fetched by scripts/setup): Debian's BearSSL is the release
# repacked without a prebuilt Windows tool, another file than the archive
# whose sum Buildroot's package holds, so it is given as the package's
# source folder, with Buildroot's patches applied as Buildroot would apply
# them to the archive. The release tree is found as release_folder
# says (builduser.sh). Nothing is downloaded: the download folder is
# empty and the one mirror a local empty folder. The host tools are built
# once per WORK folder; `build` rebuilds the package alone.
set -euo pipefail
export LC_ALL=C
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=builduser.sh
. "$here/builduser.sh"
# shellcheck source=boardbinary.sh
. "$here/boardbinary.sh"

usage() {
  echo "usage: buildroot.sh prepare WORK SOURCE DEBIAN_SRC | check-package WORK | parse WORK | build WORK" >&2
  exit 2
}
case ${1:-}:$# in
  prepare:4 | check-package:2 | parse:2 | build:2) ;;
  *) usage ;;
esac
step=$1
work=$(mkdir -p "$2" && cd "$2" && pwd -P)
intree=$work/buildroot-intree   # the package copied into package/unitctl
tree=$work/buildroot            # unchanged; the package comes from a BR2_EXTERNAL tree
external=$work/br2-external
toolchain=$work/toolchain
src=$work/src

# Runs make in a Buildroot tree as the build user; output to LOG.
br_make() {
  local dir=$1 log=$2
  shift 2
  as_build_user "$work" make -C "$dir" "$@" >"$log" 2>&1
}

# Debian's cross compilers as a relocatable toolchain: Buildroot reads the
# sysroot from where libc.a is found, refuses a compiler configured with
# --with-sysroot=/, and copies the sysroot's lib/ and usr/include/; Debian
# keeps the cross C library in /usr/arm-linux-gnueabi/{lib,include}.
make_toolchain() {
  local triplet=arm-linux-gnueabi tool real
  rm -rf "$toolchain"
  mkdir -p "$toolchain/bin" "$toolchain/sysroot/usr"
  cp -a /usr/$triplet/lib "$toolchain/sysroot/lib"
  cp -a /usr/$triplet/include "$toolchain/sysroot/usr/include"
  ln -s ../lib "$toolchain/sysroot/usr/lib"
  for real in "/usr/bin/$triplet"-*; do
    tool=$toolchain/bin/$(basename "$real")
    case $real in
      *-gcc | *-g++ | *-cpp | *-gcc-12 | *-g++-12 | *-cpp-12)
        cat >"$tool" <<WRAPPER
#!/bin/sh
if [ "\$*" = -v ]; then
  $real -v 2>&1 | sed 's| --with-sysroot=/ | |' >&2
  exit 0
fi
exec $real -B$toolchain/sysroot/lib/ "\$@"
WRAPPER
        chmod +x "$tool"
        ;;
      *) ln -s "$real" "$tool" ;;
    esac
  done
}

# The configuration common to every Buildroot run here.
base_config() {
  cat <<CONFIG
BR2_arm=y
BR2_arm926t=y
BR2_DL_DIR="$work/dl"
BR2_PRIMARY_SITE="file://$work/mirror"
BR2_PRIMARY_SITE_ONLY=y
BR2_BACKUP_SITE=""
BR2_TOOLCHAIN_EXTERNAL=y
BR2_TOOLCHAIN_EXTERNAL_CUSTOM=y
BR2_TOOLCHAIN_EXTERNAL_PREINSTALLED=y
BR2_TOOLCHAIN_EXTERNAL_PATH="$toolchain"
BR2_TOOLCHAIN_EXTERNAL_CUSTOM_PREFIX="arm-linux-gnueabi"
BR2_TOOLCHAIN_EXTERNAL_GCC_12=y
BR2_TOOLCHAIN_EXTERNAL_HEADERS_6_1=y
BR2_TOOLCHAIN_EXTERNAL_CUSTOM_GLIBC=y
BR2_TOOLCHAIN_EXTERNAL_CXX=y
BR2_TOOLCHAIN_EXTERNAL_OPENMP=y
# BR2_TOOLCHAIN_EXTERNAL_INET_RPC is not set
BR2_SHARED_STATIC_LIBS=y
BR2_INIT_NONE=y
BR2_SYSTEM_BIN_SH_NONE=y
# BR2_PACKAGE_BUSYBOX is not set
# BR2_TARGET_ROOTFS_TAR is not set
CONFIG
}

# Writes the configuration of output folder OUT (base plus the lines given)
# and lets Buildroot complete it, with the make arguments in br_args.
br_args=()
configure_output() {
  local dir=$1 out=$2
  shift 2
  mkdir -p "$out"
  { base_config; printf '%s\n' "$@"; } >"$out/unitctl_defconfig"
  cat >"$out/local.mk" <<LOCAL
HOST_PKGCONF_OVERRIDE_SRCDIR = $work/debian-src/pkgconf
HOST_TAR_OVERRIDE_SRCDIR = $work/debian-src/tar
BEARSSL_OVERRIDE_SRCDIR = $work/debian-src/bearssl
LOCAL
  build_user_owns "$out"
  br_make "$dir" "$out/defconfig.log" O="$out" "${br_args[@]}" BR2_DEFCONFIG="$out/unitctl_defconfig" defconfig ||
    fail "defconfig in $out: $(tail -n 20 "$out/defconfig.log")"
}

prepare() {
  local source=$1 debian_src=$2 package archive
  archive=$(release_archive "$source" buildroot) || exit 1
  debian_sources "$debian_src"
  unpack_release "$archive" "$tree"
  unpack_release "$archive" "$intree"
  package=$source/packaging/buildroot/unitctl
  # In the tree: the folder as package/unitctl, and its source line.
  rm -rf "$intree/package/unitctl"
  cp -r "$package" "$intree/package/unitctl"
  grep -q 'package/unitctl/Config.in' "$intree/package/Config.in" ||
    sed -i '/^menu "Hardware handling"/a\	source "package/unitctl/Config.in"' "$intree/package/Config.in"
  # In a BR2_EXTERNAL tree of an integrator's own.
  rm -rf "$external"
  mkdir -p "$external/package"
  cp -r "$package" "$external/package/unitctl"
  echo "name: BOARD" >"$external/external.desc"
  # shellcheck disable=SC2016 # Kconfig's and make's variables, as the files have them
  echo 'source "$BR2_EXTERNAL_BOARD_PATH/package/unitctl/Config.in"' >"$external/Config.in"
  # shellcheck disable=SC2016
  echo 'include $(sort $(wildcard $(BR2_EXTERNAL_BOARD_PATH)/package/*/*.mk))' >"$external/external.mk"

  # Debian's sources, unpacked with Debian's changes. Debian's BearSSL is
  # the release Buildroot's package builds (pkgconf and tar are other
  # versions): Buildroot's patches of it too.
  local name patch
  for name in pkgconf tar bearssl; do
    if [ ! -d "$work/debian-src/$name" ]; then
      mkdir -p "$work/debian-src"
      dpkg-source -x "$(ls "$debian_src"/${name}_*.dsc)" "$work/debian-src/$name" >"$work/debian-src/$name.log" 2>&1 ||
        fail "unpacking Debian's $name source: $(cat "$work/debian-src/$name.log")"
      [ $name = bearssl ] || continue
      for patch in "$tree"/package/bearssl/*.patch; do
        patch -d "$work/debian-src/$name" -p1 <"$patch" >>"$work/debian-src/$name.log" ||
          fail "Buildroot's $(basename "$patch") on Debian's BearSSL: $(cat "$work/debian-src/$name.log")"
      done
    fi
  done
  [ -x "$toolchain/bin/arm-linux-gnueabi-gcc" ] || make_toolchain
  rm -rf "$work/dl" "$work/mirror"
  mkdir -p "$work/dl" "$work/mirror"

  # The source as a checkout with a developer's build folder in it.
  source_repository "$source" "$src"
  mkdir -p "$src/build/dev"
  echo "a developer's build" >"$src/build/dev/CMakeCache.txt"
  test_key_file "$work/sign.key"
  cp "$source/tests/system/upgradekeys/fleet.pub" "$work/upgrade-keys.pub"
  build_user_owns "$work"
}

check_package() {
  (cd "$intree" && as_build_user "$work" ./utils/check-package package/unitctl/*) >"$work/check-package.log" 2>&1 ||
    fail "check-package: $(cat "$work/check-package.log")"
  grep -q '^0 warnings generated' "$work/check-package.log" || fail "check-package: $(cat "$work/check-package.log")"
}

# A make of the in-tree package's tree, which must stop before it builds
# anything, with MESSAGE.
expect_refused() {
  local out=$work/br-parse message=$1
  shift
  configure_output "$intree" "$out" "$@"
  ! br_make "$intree" "$out/make.log" O="$out" unitctl || fail "make unitctl went on in $out"
  grep -qF "$message" "$out/make.log" || fail "no \"$message\" in $out/make.log: $(tail -n 5 "$out/make.log")"
  local built
  for built in "$out"/build/*/; do
    [ ! -d "$built" ] || [ "$(basename "$built")" = buildroot-config ] || fail "make built $(basename "$built") before it refused"
  done
}

parse() {
  # Off: every package's file is read, and this one must not get in the way.
  local out=$work/br-parse
  configure_output "$intree" "$out"
  br_make "$intree" "$out/show-info.log" O="$out" show-info || fail "make show-info: $(tail -n 5 "$out/show-info.log")"
  grep -q '"skeleton"' "$out/show-info.log" || fail "make show-info printed no packages"
  ! grep -q '"unitctl"' "$out/show-info.log" || fail "the package is built while it is off"
  # On, without what it needs: it stops at once, saying what to set.
  expect_refused "set BR2_PACKAGE_UNITCTL_SIGN_KEY_FILE to the production key file" \
    BR2_PACKAGE_UNITCTL=y "BR2_PACKAGE_UNITCTL_SITE=\"$src\""
  # That configuration as make reads it, without upgrade keys: no BearSSL,
  # no key option (printvars checks no settings).
  br_make "$intree" "$out/printvars.log" O="$out" printvars VARS="UNITCTL_DEPENDENCIES UNITCTL_CONF_OPTS" ||
    fail "make printvars: $(tail -n 5 "$out/printvars.log")"
  grep -q '^UNITCTL_DEPENDENCIES=' "$out/printvars.log" || fail "make printvars: $(cat "$out/printvars.log")"
  ! grep -qE 'bearssl|UPGRADE_PUBLIC_KEYS' "$out/printvars.log" ||
    fail "without upgrade keys: $(cat "$out/printvars.log")"
  ! grep -qx 'BR2_PACKAGE_BEARSSL=y' "$out/.config" || fail "BearSSL is selected without upgrade keys"
  expect_refused "BR2_PACKAGE_UNITCTL_SIGN_KEY_FILE: $work/none.key: no such file" \
    BR2_PACKAGE_UNITCTL=y "BR2_PACKAGE_UNITCTL_SITE=\"$src\"" "BR2_PACKAGE_UNITCTL_SIGN_KEY_FILE=\"$work/none.key\""
  expect_refused "BR2_PACKAGE_UNITCTL_UPGRADE_PUBLIC_KEYS: $work/none.pub: no such file" \
    BR2_PACKAGE_UNITCTL=y "BR2_PACKAGE_UNITCTL_SITE=\"$src\"" BR2_PACKAGE_UNITCTL_DEV_KEY=y \
    BR2_PACKAGE_UNITCTL_UPGRADE_KEYS=y "BR2_PACKAGE_UNITCTL_UPGRADE_PUBLIC_KEYS=\"$work/none.pub\""
  expect_refused "set BR2_PACKAGE_UNITCTL_SITE to the unitctl source directory" \
    BR2_PACKAGE_UNITCTL=y BR2_PACKAGE_UNITCTL_DEV_KEY=y
}

build() {
  local out=$work/br-output
  # Relative paths are the Buildroot tree's: the key file is given as one.
  br_args=(BR2_EXTERNAL="$external")
  configure_output "$tree" "$out" BR2_PACKAGE_UNITCTL=y "BR2_PACKAGE_UNITCTL_SITE=\"$src\"" \
    "BR2_PACKAGE_UNITCTL_SIGN_KEY_FILE=\"../sign.key\"" BR2_PACKAGE_UNITCTL_UPGRADE_KEYS=y \
    "BR2_PACKAGE_UNITCTL_UPGRADE_PUBLIC_KEYS=\"../upgrade-keys.pub\""
  grep -qx 'BR2_PACKAGE_UNITCTL=y' "$out/.config" || fail "the BR2_EXTERNAL tree brought no unitctl package"
  grep -qx 'BR2_PACKAGE_BEARSSL=y' "$out/.config" || fail "upgrade keys did not select BearSSL"
  # The package afresh; the host tools, the toolchain and BearSSL as a run
  # before left them.
  br_make "$tree" "$out/make.log" O="$out" unitctl-dirclean unitctl || fail "make unitctl: $(tail -n 30 "$out/make.log")"
  [ -z "$(ls -A "$work/dl")" ] || fail "something was downloaded: $(ls "$work/dl")"

  local target=$out/target file
  for file in usr/sbin/unitctl usr/bin/bytecount usr/libexec/unitctl/usbgadget.sh; do
    [ -x "$target/$file" ] || fail "$file not installed into the target folder"
  done
  file -b "$target/usr/sbin/unitctl" | grep -q 'ELF 32-bit LSB.*ARM, EABI5' || fail "unitctl: $(file -b "$target/usr/sbin/unitctl")"
  readelf -A "$target/usr/sbin/unitctl" | grep -q 'Tag_CPU_arch: v5TE' || fail "unitctl is not built for ARMv5TE"
  [ ! -e "$out/build/unitctl-1.0.0~d3/build/dev" ] || fail "the developer's build folder was copied"
  grep -q -- "-DUNITCTL_SIGN_KEY_FILE=$work/sign.key " "$out/make.log" || fail "the key file path was not made absolute"
  grep -q -- "-DUNITCTL_UPGRADE_PUBLIC_KEYS=$work/upgrade-keys.pub " "$out/make.log" ||
    fail "the public key file path was not made absolute"
  # BearSSL's static library from the staging folder: unitctl needs no
  # library of the board but the C library's.
  grep -qE "^UNITCTL_BEARSSL_LIBRARY:FILEPATH=$out/host/[^/]+/sysroot(/usr)?/lib/libbearssl\.a\$" \
    "$out/build/unitctl-1.0.0~d3/CMakeCache.txt" ||
    fail "not the staging folder's static BearSSL: $(grep UNITCTL_BEARSSL_LIBRARY: "$out/build/unitctl-1.0.0~d3/CMakeCache.txt")"
  check_needs_libc "$target/usr/sbin/unitctl" keyed
  check_holds_public_keys "$target/usr/sbin/unitctl" "$work/upgrade-keys.pub"
  # The board's binary carries the production key.
  grep -qF "$(key_bytes "$work/sign.key")" <(od -An -v -tx1 "$out/build/unitctl-1.0.0~d3/unitctl/unitctl" | tr -d ' \n') ||
    fail "the board's unitctl lacks the key of the key file"
}

# The key of a key file as the hex digits of its bytes.
key_bytes() {
  grep -v '^#' "$1" | head -n 1 | tr -d ' \r\n' | tr 'A-F' 'a-f'
}

case $step in
  prepare) prepare "$(cd "$3" && pwd)" "$4" ;;
  check-package) check_package ;;
  parse) parse ;;
  build) build ;;
  *) fail "unknown step $step" ;;
esac
echo "ok: $step"
