#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Buildroot package in a real Buildroot release tree, offline, as the
# README tells integrators to use it:
#
#   buildroot.sh prepare WORK SOURCE DEBIAN_SRC   trees, toolchain, sources
#   buildroot.sh check-package WORK    Buildroot's style check of the package
#   buildroot.sh parse WORK            the tree with the package off, on, and on without a key
#   buildroot.sh build WORK            make unitctl with upgrade keys for an ARM926T board, in a BR2_EXTERNAL tree
#   buildroot.sh legal-info WORK       make unitctl-legal-info of that board: the sources, without builds or key
#   buildroot.sh old-revision WORK     make unitctl of a source that predates the key settings: stopped at configure
#
# The configuration is README.md's defconfig block. Debian's
# arm-linux-gnueabi compilers stand in as a pre-installed external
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
  echo "usage: buildroot.sh prepare WORK SOURCE DEBIAN_SRC | check-package WORK | parse WORK | build WORK" \
    "| legal-info WORK | old-revision WORK" >&2
  exit 2
}
case ${1:-}:$# in
  prepare:4 | check-package:2 | parse:2 | build:2 | legal-info:2 | old-revision:2) ;;
  *) usage ;;
esac
step=$1
work=$(mkdir -p "$2" && cd "$2" && pwd -P)
intree=$work/buildroot-intree   # the package copied into package/unitctl
tree=$work/buildroot            # unchanged; the package comes from a BR2_EXTERNAL tree
external=$work/br2-external
toolchain=$work/toolchain
src=$work/src
checkout=$work/checkout        # the board's source directory: a link to src, as checkouts often are
sign_key=$src/keys/board.key   # the production key, kept in the checkout
old_src=$work/old-src           # a source older than the key settings
out=$work/br-output             # the board of build, legal-info and old-revision in turn
pkg_build=$out/build/unitctl-1.0.0~d3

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

# The settings of README.md's Buildroot defconfig block into
# $work/readme.defconfig; it must name the folders that this test gives.
readme_config() {
  local setting config=$work/readme.defconfig
  # shellcheck disable=SC2016 # the fences, as README.md has them
  sed -n '/^### Buildroot$/,/^### /{/^```defconfig$/,/^```$/p;}' "$1/README.md" | sed '1d;$d' >"$config"
  for setting in BR2_TOOLCHAIN_EXTERNAL_PATH BR2_DL_DIR BR2_PRIMARY_SITE; do
    grep -q "^$setting=" "$config" || fail "README.md's Buildroot defconfig block sets no $setting"
  done
}

# The configuration common to every Buildroot run here: README.md's, with
# this test's toolchain and download folders and without its unitctl
# settings, which each run gives; no init, shell or image, for speed.
base_config() {
  sed -e "s|^BR2_TOOLCHAIN_EXTERNAL_PATH=.*|BR2_TOOLCHAIN_EXTERNAL_PATH=\"$toolchain\"|" \
    -e "s|^BR2_DL_DIR=.*|BR2_DL_DIR=\"$work/dl\"|" \
    -e "s|^BR2_PRIMARY_SITE=.*|BR2_PRIMARY_SITE=\"file://$work/mirror\"|" \
    -e '/^BR2_PACKAGE_UNITCTL/d' "$work/readme.defconfig"
  cat <<CONFIG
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
  readme_config "$source"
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

  # The source as a checkout with the production key and developers'
  # builds in it, which hold the key: one in build/ as the presets build,
  # one beside, each with the key in its generated folder (0700, its
  # files 0600), both root's when the test runs as root, as builds made
  # with sudo are.
  source_repository "$source" "$src"
  (umask 077 && mkdir -p "$(dirname "$sign_key")")
  test_key_file "$sign_key"
  local build
  for build in build/dev build/armel arm-build; do
    mkdir -p "$src/$build"
    echo "a developer's build" >"$src/$build/CMakeCache.txt"
  done
  for build in build/armel arm-build; do
    (umask 077 && mkdir "$src/$build/generated" && cp "$sign_key" "$src/$build/generated/signkey.h")
  done
  cp "$source/tests/system/upgradekeys/fleet.pub" "$work/upgrade-keys.pub"
  ln -sfn src "$checkout"
  make_old_revision
  build_user_owns "$work"
  [ "$(id -u)" -ne 0 ] || chown -R root:root "$src/build/armel" "$src/arm-build"
}

# A source that predates the key settings: it declares none, and builds a
# file once it is configured.
make_old_revision() {
  rm -rf "$old_src"
  mkdir -p "$old_src"
  cat >"$old_src/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(unitctl VERSION 0.9.0 LANGUAGES NONE)
add_custom_target(board ALL COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/built)
CMAKE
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

# Configures the board: the package from the BR2_EXTERNAL tree with upgrade
# keys, built from SOURCE (default: the checkout through its link), its key files named
# relative to the Buildroot tree, which is what relative paths are taken from.
configure_board() {
  br_args=(BR2_EXTERNAL="$external")
  configure_output "$tree" "$out" BR2_PACKAGE_UNITCTL=y "BR2_PACKAGE_UNITCTL_SITE=\"${1:-$checkout}\"" \
    "BR2_PACKAGE_UNITCTL_SIGN_KEY_FILE=\"../${sign_key#"$work/"}\"" BR2_PACKAGE_UNITCTL_UPGRADE_KEYS=y \
    "BR2_PACKAGE_UNITCTL_UPGRADE_PUBLIC_KEYS=\"../upgrade-keys.pub\""
}

build() {
  configure_board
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
  for file in build arm-build keys/board.key; do
    [ ! -e "$pkg_build/$file" ] || fail "$file of the checkout was copied to be built"
  done
  grep -q -- "-DUNITCTL_SIGN_KEY_FILE=$sign_key " "$out/make.log" || fail "the key file path was not made absolute"
  grep -q -- "-DUNITCTL_UPGRADE_PUBLIC_KEYS=$work/upgrade-keys.pub " "$out/make.log" ||
    fail "the public key file path was not made absolute"
  # BearSSL's static library from the staging folder: unitctl needs no
  # library of the board but the C library's.
  grep -qE "^UNITCTL_BEARSSL_LIBRARY:FILEPATH=$out/host/[^/]+/sysroot(/usr)?/lib/libbearssl\.a\$" \
    "$pkg_build/CMakeCache.txt" ||
    fail "not the staging folder's static BearSSL: $(grep UNITCTL_BEARSSL_LIBRARY: "$pkg_build/CMakeCache.txt")"
  check_needs_libc "$target/usr/sbin/unitctl" keyed
  check_holds_public_keys "$target/usr/sbin/unitctl" "$work/upgrade-keys.pub"
  # The board's binary carries the production key.
  grep -qF "$(key_bytes "$sign_key")" <(od -An -v -tx1 "$pkg_build/unitctl/unitctl" | tr -d ' \n') ||
    fail "the board's unitctl lacks the key of the key file"

  # The component data that show-info gives SBOM and CVE tools.
  br_make "$tree" "$out/show-info.log" O="$out" show-info || fail "make show-info: $(tail -n 5 "$out/show-info.log")"
  local info
  info=$(package_info "$out/show-info.log" unitctl) || fail "make show-info: $(tail -n 5 "$out/show-info.log")"
  [ "$(head -n 1 <<<"$info")" = 'cpe:2.3:a:unitctl:unitctl:1.0.0:d3:*:*:*:*:*:*' ] || fail "show-info's cpe-id: $info"
  grep -qw bearssl <(tail -n 1 <<<"$info") || fail "show-info's dependencies lack bearssl: $info"
}

# The cpe-id of PACKAGE in the JSON of a make show-info log, then its
# dependencies on a line.
package_info() {
  python3 -c 'import json, sys
text = open(sys.argv[1]).read()
package = json.loads(text[text.index("{") : text.rindex("}") + 1])[sys.argv[2]]
print(package.get("cpe-id", "no cpe-id"))
print(" ".join(package["dependencies"]))' "$1" "$2"
}

legal_info() {
  configure_board
  rm -rf "$out/legal-info"
  br_make "$tree" "$out/legal-info.log" O="$out" unitctl-dirclean unitctl-legal-info ||
    fail "make unitctl-legal-info: $(tail -n 20 "$out/legal-info.log")"
  local legal=$out/legal-info archive members leaked file
  archive=$legal/sources/unitctl-1.0.0~d3/unitctl-1.0.0~d3.tar.gz
  [ -f "$archive" ] || fail "no source archive: $(find "$legal/sources")"
  # The sources, without the developers' builds or the key file.
  members=$(tar -tzf "$archive")
  for file in CMakeLists.txt LICENSE unitctl/CMakeLists.txt packaging/buildroot/unitctl/unitctl.mk; do
    grep -qxF "unitctl-1.0.0~d3/$file" <<<"$members" || fail "the source archive lacks $file"
  done
  leaked=$(grep -E '^[^/]+/(\.git/|build/|arm-build/|keys/board\.key$)' <<<"$members") || true
  [ -z "$leaked" ] || fail "the source archive holds: $leaked"
  ! grep -qF "$(key_bytes "$sign_key")" <(tar -xzOf "$archive") || fail "the source archive holds the signing key"
  grep -F '"unitctl","1.0.0~d3","MIT","LICENSE","unitctl-1.0.0~d3.tar.gz",' "$legal/manifest.csv" | grep -qF 'bearssl [MIT]' ||
    fail "the manifest's unitctl: $(grep unitctl "$legal/manifest.csv")"
  cmp -s "$legal/licenses/unitctl-1.0.0~d3/LICENSE" "$src/LICENSE" || fail "legal-info saved no LICENSE of unitctl"

  # A checkout that is a CMake build itself cannot be archived without it.
  echo "an in-source build" >"$src/CMakeCache.txt"
  ! br_make "$tree" "$out/in-source.log" O="$out" unitctl-legal-info || fail "a checkout that is a build was archived"
  rm "$src/CMakeCache.txt"
  grep -qF "unitctl: $checkout holds a CMake build (CMakeCache.txt)" "$out/in-source.log" ||
    fail "no reason given: $(tail -n 5 "$out/in-source.log")"
}

# A source older than a setting that the package gives: CMake keeps the
# setting as UNINITIALIZED and builds without it; the build must stop
# after CMake's configure, naming each such setting.
old_revision() {
  configure_board "$old_src"
  ! br_make "$tree" "$out/old-revision.log" O="$out" unitctl-dirclean unitctl ||
    fail "make unitctl built a source that knows no key setting"
  local expected name
  expected=$(printf 'unitctl: %s: the source does not know this setting (too old a revision, or a misspelling)\n' \
    UNITCTL_SIGN_KEY_FILE UNITCTL_UPGRADE_PUBLIC_KEYS)
  [ "$(grep '^unitctl: ' "$out/old-revision.log")" = "$expected" ] ||
    fail "not one error for each unknown setting: $(tail -n 20 "$out/old-revision.log")"
  for name in .stamp_configured .stamp_built built; do
    [ ! -e "$pkg_build/$name" ] || fail "make went on after the configure: $pkg_build/$name"
  done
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
  legal-info) legal_info ;;
  old-revision) old_revision ;;
  *) fail "unknown step $step" ;;
esac
echo "ok: $step"
