#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Yocto layer in real OE-core, BitBake and meta-openembedded release
# trees, offline:
#
#   yocto.sh prepare WORK SOURCE   trees (found as release_folder says), the layer, the source as a git repository
#   yocto.sh parse WORK                     bitbake -p: every recipe of OE-core and the layer, upgrade keys on
#   yocto.sh layers WORK                    bitbake -e unitctl with upgrade keys: bearssl from meta-networking, none from OE-core alone
#   yocto.sh unpack WORK                    bitbake -c unpack unitctl: OE-core's source folder rules
#   yocto.sh refuse WORK                    the key settings the recipe skips itself for
#   yocto.sh upgrade-keys WORK              the recipe's BearSSL and key option, off and on
#   yocto.sh unknown-settings WORK          the configure step, as bitbake composes it, on a CMake cache with settings the source does not know
#   yocto.sh components WORK                the product and version that CVE tools read
#
# BB_NO_NETWORK is set and the source is a local git repository: nothing is
# downloaded. A full build would need over 80 source downloads, so it stops
# at the unpack step. Each build folder keeps its parse cache in WORK between
# runs: build (OE-core and the layer) and build-layers (with meta-oe,
# meta-python and meta-networking), upgrade keys on in both.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=builduser.sh
. "$here/builduser.sh"

usage() {
  echo "usage: yocto.sh prepare WORK SOURCE | STEP WORK (STEP: parse layers unpack refuse upgrade-keys unknown-settings components)" >&2
  exit 2
}
case ${1:-}:$# in
  prepare:3 | parse:2 | layers:2 | unpack:2 | refuse:2 | upgrade-keys:2 | unknown-settings:2 | components:2) ;;
  *) usage ;;
esac
step=$1
work=$(mkdir -p "$2" && cd "$2" && pwd -P)
oecore=$work/openembedded-core
bitbake=$work/bitbake
metaoe=$work/meta-openembedded
layer=$work/meta-unitctl
recipe=$layer/recipes-support/unitctl/unitctl_1.0.0.bb
src=$work/src
# The local.conf line that turns the recipe's upgrade keys on, and the lines
# of a keyed board.
keys_on='PACKAGECONFIG:append:pn-unitctl = " upgrade-keys"'
keyed=("UNITCTL_SIGN_KEY_FILE = \"$work/sign.key\"" "$keys_on" "UNITCTL_UPGRADE_PUBLIC_KEYS = \"$work/upgrade-keys.pub\"")
# The layers a keyed board needs, as the README names them. Of meta-oe and
# meta-python, which meta-networking needs, only the recipes are left out
# (their configuration and classes stay): none is among what the keyed
# recipe needs, as the layers step shows, and their 1,800 would take minutes
# to parse on two cores. meta-networking is parsed whole.
board_layers="$oecore/meta $metaoe/meta-oe $metaoe/meta-python $metaoe/meta-networking $layer"
board_masks=("BBMASK += \"^$metaoe/meta-(oe|python)/\""
  'BBFILE_PATTERN_IGNORE_EMPTY_openembedded-layer = "1"' 'BBFILE_PATTERN_IGNORE_EMPTY_meta-python = "1"')

# The commit checked out in a git repository of the build user's.
commit_of() {
  git -c safe.directory='*' -C "$1" rev-parse HEAD 2>/dev/null
}

# Writes BUILD/conf for the layers given (OE-core's and this one unless
# told), with the local.conf lines given.
build_conf() {
  local build=$1 layers="$oecore/meta $layer"
  shift
  if [ "${1:-}" = --layers ]; then
    layers=$2
    shift 2
  fi
  mkdir -p "$build/conf"
  cat >"$build/conf/bblayers.conf" <<CONF
BBPATH = "\${TOPDIR}"
BBFILES ?= ""
BBLAYERS = "$layers"
# One code-parser cache for every build folder (see seed_parser_cache):
# BitBake opens it before it reads local.conf.
BB_CACHEDIR = "$work/bb-cache"
CONF
  {
    cat <<CONF
MACHINE = "qemuarm"
BB_NO_NETWORK = "1"
CONNECTIVITY_CHECK_URIS = ""
# A prebuilt C library for the native tools, which would be downloaded.
INHERIT_DISTRO:remove = "uninative"
UNITCTL_SRC_URI = "git://$src;protocol=file;branch=main"
SRCREV:pn-unitctl = "$(commit_of "$src")"
CONF
    printf '%s\n' "$@"
  } >"$build/conf/local.conf"
}

# bitbake in BUILD as the build user, in the environment oe-init-build-env
# gives; output to LOG.
run_bitbake() {
  local build=$1 log=$2
  shift 2
  (cd "$build" && as_build_user "$work" env PATH="$bitbake/bin:$oecore/scripts:/usr/sbin:/usr/bin:/sbin:/bin" \
    BBPATH="$build" BUILDDIR="$build" "$@") >"$log" 2>&1
}

# BitBake 2.18 hashes the configuration (the hash names the parse cache)
# with what its code parser finds in OE-core's Python library, and finds
# less in a function it takes from its code-parser cache than in one it
# parses: a build folder's first parse, with that cache still empty, writes
# a parse cache that no later run reads, and the next run parses every
# recipe again. A parse of this layer's recipe alone fills the cache, which
# the build folders share, first.
seed_parser_cache() {
  [ ! -f "$work/bb-cache/bb_codeparser.dat" ] || return 0
  echo "BBMASK = \"^$oecore/\"" >"$work/seed.conf"
  build_user_owns "$work/seed.conf"
  run_bitbake "$work/build" "$work/seed.log" bitbake -R "$work/seed.conf" -p ||
    fail "bitbake -p on the layer's recipe: $(tail -n 20 "$work/seed.log")"
}

# Unpacks the release tree of the list that SOURCE's tests use whose archive
# is named NAME-... into DIR.
unpack_listed() {
  local archive
  archive=$(release_archive "$1" "$2") || exit 1
  unpack_release "$archive" "$3"
}

prepare() {
  local source=$1
  unpack_listed "$source" oecore "$oecore"
  unpack_listed "$source" bitbake "$bitbake"
  unpack_listed "$source" meta-openembedded "$metaoe"
  rm -rf "$layer"
  cp -r "$source/packaging/yocto" "$layer"
  source_repository "$source" "$src"
  test_key_file "$work/sign.key"
  cp "$source/tests/system/upgradekeys/fleet.pub" "$work/upgrade-keys.pub"
  build_conf "$work/build" "${keyed[@]}"
  build_conf "$work/build-layers" --layers "$board_layers" "${keyed[@]}" "${board_masks[@]}"
  build_user_owns "$work"
  seed_parser_cache
}

# OE-core alone parses the keyed recipe: a parse resolves no dependency.
parse() {
  run_bitbake "$work/build" "$work/parse.log" bitbake -p || fail "bitbake -p: $(tail -n 30 "$work/parse.log")"
  if grep -E '^(ERROR|WARNING):' "$work/parse.log"; then
    fail "bitbake -p reported the above"
  fi
  run_bitbake "$work/build" "$work/getvar.log" bitbake-getvar -r unitctl --value PKGV ||
    fail "bitbake-getvar: $(tail -n 20 "$work/getvar.log")"
  grep -qx '1.0.0~d3+git' "$work/getvar.log" || fail "unitctl's version: $(cat "$work/getvar.log")"
}

# In the board's layers: bitbake resolves every dependency first.
unpack() {
  local build=$work/build-layers s
  run_bitbake "$build" "$work/unpack-clean.log" bitbake -c cleanall unitctl || fail "bitbake -c cleanall unitctl"
  run_bitbake "$build" "$work/unpack.log" bitbake -c unpack unitctl || fail "bitbake -c unpack: $(tail -n 30 "$work/unpack.log")"
  if grep -E '^(ERROR|WARNING):' "$work/unpack.log"; then
    fail "bitbake -c unpack unitctl reported the above"
  fi
  s=$(run_bitbake "$build" /dev/stdout bitbake-getvar -r unitctl --value S | tail -n 1)
  if [ ! -f "$s/CMakeLists.txt" ] || [ ! -f "$s/packaging/yocto/recipes-support/unitctl/unitctl_1.0.0.bb" ]; then
    fail "the sources are not in S ($s)"
  fi
  [ "$(commit_of "$s")" = "$(commit_of "$src")" ] ||
    fail "S does not hold the commit SRCREV names"
}

# bitbake -b on the recipe alone with the settings of one case: it must be
# skipped with MESSAGE.
expect_skipped() {
  local message=$1 build=$work/build-refuse
  shift
  build_conf "$build" "$@"
  build_user_owns "$build"
  ! run_bitbake "$build" "$build/refuse.log" bitbake -b "$recipe" -c unpack ||
    fail "the recipe ran with: $*"
  grep -qF "$message" "$build/refuse.log" || fail "no \"$message\" for $*: $(tail -n 10 "$build/refuse.log")"
}

refuse() {
  expect_skipped 'set UNITCTL_SIGN_KEY_FILE to the production key file'
  expect_skipped 'UNITCTL_SIGN_KEY_FILE and UNITCTL_ALLOW_DEV_KEY = "1" are both set' \
    "UNITCTL_SIGN_KEY_FILE = \"$work/sign.key\"" 'UNITCTL_ALLOW_DEV_KEY = "1"'
  expect_skipped "UNITCTL_SIGN_KEY_FILE: sign.key: no such file (an absolute path is needed)" \
    'UNITCTL_SIGN_KEY_FILE = "sign.key"'
  expect_skipped "UNITCTL_UPGRADE_PUBLIC_KEYS: upgrade-keys.pub: no such file (an absolute path is needed)" \
    "UNITCTL_SIGN_KEY_FILE = \"$work/sign.key\"" "$keys_on" 'UNITCTL_UPGRADE_PUBLIC_KEYS = "upgrade-keys.pub"'
}

# The recipe's variables as bitbake -e -b gives them with the configuration
# of BUILD, whatever DEPENDS names: OE-core has no bearssl (meta-networking
# has), and neither needs it to tell them.
recipe_env() {
  local build=$1 log=$2
  run_bitbake "$build" "$log" bitbake -e -b "$recipe" || fail "bitbake -e -b in $build: $(tail -n 20 "$log")"
  grep -q '^EXTRA_OECMAKE=' "$log" || fail "bitbake -e -b printed no EXTRA_OECMAKE: $(tail -n 20 "$log")"
}

upgrade_keys() {
  # Off, as the layer comes.
  local off=$work/build-off
  build_conf "$off" "UNITCTL_SIGN_KEY_FILE = \"$work/sign.key\""
  build_user_owns "$off"
  recipe_env "$off" "$off/env.log"
  ! grep -E '^(EXTRA_OECMAKE|DEPENDS)=.*(bearssl|UPGRADE_PUBLIC_KEYS)' "$off/env.log" ||
    fail "the recipe asks for the above while upgrade-keys is off"
  # On: BearSSL in DEPENDS, the key file on cmake's command line.
  recipe_env "$work/build" "$work/env-keys.log"
  grep -qE "^EXTRA_OECMAKE=\".* -DUNITCTL_UPGRADE_PUBLIC_KEYS=$work/upgrade-keys\.pub( |\")" "$work/env-keys.log" ||
    fail "upgrade-keys on: $(grep '^EXTRA_OECMAKE=' "$work/env-keys.log")"
  grep -qE '^DEPENDS=".*\<bearssl\>' "$work/env-keys.log" || fail "upgrade-keys on: $(grep '^DEPENDS=' "$work/env-keys.log")"
}

# bitbake -e unitctl, which resolves the provider of everything the keyed
# recipe needs: in the board's layers bearssl comes from meta-networking; in
# OE-core alone it is the one thing missing.
layers() {
  local build=$work/build-layers log=$work/layers.log file
  run_bitbake "$build" "$log" bitbake -e unitctl ||
    fail "bitbake -e unitctl in the board's layers: $(grep -E '^(ERROR|WARNING):' "$log" | head -n 20)"
  if grep -E '^(ERROR|WARNING):' "$log"; then
    fail "bitbake -e unitctl in the board's layers reported the above"
  fi
  grep -qE '^DEPENDS=".*\<bearssl\>' "$log" || fail "no bearssl in DEPENDS: $(grep '^DEPENDS=' "$log")"
  run_bitbake "$build" "$work/layers-bearssl.log" bitbake-getvar -r bearssl --value FILE ||
    fail "bitbake-getvar -r bearssl: $(tail -n 20 "$work/layers-bearssl.log")"
  file=$(tail -n 1 "$work/layers-bearssl.log")
  [[ $file == "$metaoe"/meta-networking/recipes-*/bearssl/bearssl_*.bb ]] || fail "bearssl's recipe is $file"

  log=$work/layers-oecore.log
  ! run_bitbake "$work/build" "$log" bitbake -e unitctl || fail "bitbake -e unitctl found everything in OE-core alone"
  grep -qF "ERROR: Nothing PROVIDES 'bearssl' (but $recipe DEPENDS on or otherwise requires it)" "$log" ||
    fail "in OE-core alone: $(grep -E '^(ERROR|WARNING):' "$log" | head -n 20)"
  if grep "Nothing PROVIDES" "$log" | grep -vF "'bearssl'"; then
    fail "OE-core alone lacks the above too"
  fi
}

# A variable's value as bitbake -e printed it in LOG.
env_value() {
  sed -n "s/^\(export \)\{0,1\}$1=\"\(.*\)\"\$/\2/p" "$2"
}

# The keyed recipe's do_configure as bitbake -e composes it: its shell
# functions, with the recipe's variables expanded, into FUNCTIONS; its B in
# configure_b.
configure_functions() {
  local env=$work/env-configure.log
  recipe_env "$work/build" "$env"
  configure_b=$(env_value B "$env")
  [ -n "$configure_b" ] || fail "bitbake -e printed no B"
  awk '/^[A-Za-z_][A-Za-z0-9_]*\(\) \{$/,/^\}$/' "$env" >"$1"
}

# expect_configure NAME... <CACHE: do_configure, with cmake's configure
# replaced by one that leaves CACHE in B as CMakeCache.txt, run as bitbake
# runs a shell task; it must stop with one error naming each NAME, or
# succeed when none is given.
expect_configure() {
  local fixture=$work/configure-case status=0 output named
  cat >"$fixture.cache"
  cat >"$fixture.sh" <<SCRIPT
set -e
. "$work/configure-functions.sh"
cmake_do_configure() {
  mkdir -p "$configure_b"
  cp "$fixture.cache" "$configure_b/CMakeCache.txt"
}
rm -f "$configure_b/CMakeCache.txt"
do_configure
SCRIPT
  build_user_owns "$fixture.cache" "$fixture.sh"
  output=$(as_build_user "$work" sh "$fixture.sh" 2>&1) || status=$?
  named=$(sed -n 's/^ERROR: \([^ ]*\): the source does not know this setting (too old a revision, or a misspelling)$/\1/p' <<<"$output")
  [ "$named" = "$(printf '%s\n' "$@")" ] ||
    fail "do_configure named [${named//$'\n'/ }] as unknown, not [$*]; it said: ${output:-nothing}"
  if [ $# -eq 0 ]; then
    [ "$status" -eq 0 ] || fail "status $status with every setting known: $output"
  else
    [ "$status" -ne 0 ] || fail "status 0 with $*: $output"
  fi
}

unknown_settings() {
  configure_functions "$work/configure-functions.sh"
  # What an old revision leaves: the key settings it never declared.
  expect_configure UNITCTL_UPGRADE_PUBLIC_KEYS UNITCTL_ALLOW_DEV_KEY <<'CACHE'
# This is the CMakeCache file.
//No help, variable specified on the command line.
UNITCTL_UPGRADE_PUBLIC_KEYS:UNINITIALIZED=/secure/upgrade-keys.pub
//Key file: the AES-128 key, then the initial chaining value (32 hex digits each)
UNITCTL_SIGN_KEY_FILE:FILEPATH=/secure/unitctl.key
//No help, variable specified on the command line.
UNITCTL_ALLOW_DEV_KEY:UNINITIALIZED=OFF
CACHE
  # A revision that knows them; CMake's and OE's own unused settings stay
  # UNINITIALIZED, and are not the project's.
  expect_configure <<'CACHE'
# This is the CMakeCache file.
//No help, variable specified on the command line.
CMAKE_NO_SYSTEM_FROM_IMPORTED:UNINITIALIZED=1
//No help, variable specified on the command line.
PYTHON_UNITCTL_UPGRADE_PUBLIC_KEYS:UNINITIALIZED=/secure/upgrade-keys.pub
//A file of P-256 public keys in PEM
UNITCTL_UPGRADE_PUBLIC_KEYS:FILEPATH=/secure/upgrade-keys.pub
UNITCTL_UPGRADE_PUBLIC_KEYS-ADVANCED:INTERNAL=1
CACHE
}

# CVE tools read unitctl's CPE, which OE composes from CVE_PRODUCT and
# CVE_VERSION: it must name unitctl alone, keyed as it is, at a version that
# OE's own comparison puts before the release that a development release
# ("~dN") leads to, and at that release's for the release itself.
components() {
  local env=$work/env-components.log
  recipe_env "$work/build" "$env"
  as_build_user "$work" env PYTHONPATH="$bitbake/lib:$oecore/meta/lib" PYTHONDONTWRITEBYTECODE=1 python3 - \
    "$(env_value CVE_PRODUCT "$env")" "$(env_value CVE_VERSION "$env")" "$(env_value PV "$env")" <<'PYTHON' ||
import sys
import oe.cve_check

product, version, pv = sys.argv[1:]
cpes = oe.cve_check.get_cpe_ids(product, version)
release = pv.split("+")[0].split("~")[0]
if [cpe.split(":")[4] for cpe in cpes] != ["unitctl"]:
    sys.exit(f"CPEs {cpes} (CVE_PRODUCT {product!r})")
ours, theirs = oe.cve_check.Version(version), oe.cve_check.Version(release)
if not (ours < theirs if "~d" in pv else ours == theirs):
    sys.exit(f"CVE_VERSION {version!r} for PV {pv!r}: not where {release} is ordered")
PYTHON
    fail "unitctl's CPE"
}

case $step in
  prepare) prepare "$(cd "$3" && pwd)" ;;
  parse) parse ;;
  layers) layers ;;
  unpack) unpack ;;
  refuse) refuse ;;
  upgrade-keys) upgrade_keys ;;
  unknown-settings) unknown_settings ;;
  components) components ;;
  *) fail "unknown step $step" ;;
esac
echo "ok: $step"
