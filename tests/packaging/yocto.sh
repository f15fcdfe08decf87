#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Yocto layer in real OE-core and BitBake release trees, offline:
#
#   yocto.sh prepare WORK SOURCE   trees (found as release_folder says), the layer, the source as a git repository
#   yocto.sh parse WORK                     bitbake -p: every recipe of OE-core and the layer
#   yocto.sh unpack WORK                    bitbake -c unpack unitctl: OE-core's source folder rules
#   yocto.sh refuse WORK                    the key settings the recipe skips itself for
#   yocto.sh upgrade-keys WORK              the recipe's BearSSL and key option, off and on
#
# BB_NO_NETWORK is set and the source is a local git repository: nothing is
# downloaded. A full build would need over 80 source downloads, so it stops
# at the unpack step. The parse cache stays in WORK between runs.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=builduser.sh
. "$here/builduser.sh"

usage() {
  echo "usage: yocto.sh prepare WORK SOURCE | parse WORK | unpack WORK | refuse WORK | upgrade-keys WORK" >&2
  exit 2
}
case ${1:-}:$# in
  prepare:3 | parse:2 | unpack:2 | refuse:2 | upgrade-keys:2) ;;
  *) usage ;;
esac
step=$1
work=$(mkdir -p "$2" && cd "$2" && pwd -P)
oecore=$work/openembedded-core
bitbake=$work/bitbake
layer=$work/meta-unitctl
recipe=$layer/recipes-support/unitctl/unitctl_1.0.0.bb
src=$work/src
# The local.conf line that turns the recipe's upgrade keys on.
keys_on='PACKAGECONFIG:append:pn-unitctl = " upgrade-keys"'

# The commit checked out in a git repository of the build user's.
commit_of() {
  git -c safe.directory='*' -C "$1" rev-parse HEAD 2>/dev/null
}

# Writes BUILD/conf for the layer, with the local.conf lines given.
build_conf() {
  local build=$1
  shift
  mkdir -p "$build/conf"
  cat >"$build/conf/bblayers.conf" <<CONF
BBPATH = "\${TOPDIR}"
BBFILES ?= ""
BBLAYERS = "$oecore/meta $layer"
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

prepare() {
  local source=$1 oecore_archive bitbake_archive
  oecore_archive=$(release_archive "$source" oecore) || exit 1
  bitbake_archive=$(release_archive "$source" bitbake) || exit 1
  unpack_release "$oecore_archive" "$oecore"
  unpack_release "$bitbake_archive" "$bitbake"
  rm -rf "$layer"
  cp -r "$source/packaging/yocto" "$layer"
  source_repository "$source" "$src"
  test_key_file "$work/sign.key"
  cp "$source/tests/system/upgradekeys/fleet.pub" "$work/upgrade-keys.pub"
  build_conf "$work/build" "UNITCTL_SIGN_KEY_FILE = \"$work/sign.key\""
  build_user_owns "$work"
}

parse() {
  run_bitbake "$work/build" "$work/parse.log" bitbake -p || fail "bitbake -p: $(tail -n 30 "$work/parse.log")"
  if grep -E '^(ERROR|WARNING):' "$work/parse.log"; then
    fail "bitbake -p reported the above"
  fi
  run_bitbake "$work/build" "$work/getvar.log" bitbake-getvar -r unitctl --value PKGV ||
    fail "bitbake-getvar: $(tail -n 20 "$work/getvar.log")"
  grep -qx '1.0.0~d3+git' "$work/getvar.log" || fail "unitctl's version: $(cat "$work/getvar.log")"
}

unpack() {
  local build=$work/build s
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
  # Off, as the layer comes (the parse step parses it with OE-core alone).
  recipe_env "$work/build" "$work/env-off.log"
  ! grep -E '^(EXTRA_OECMAKE|DEPENDS)=.*(bearssl|UPGRADE_PUBLIC_KEYS)' "$work/env-off.log" ||
    fail "the recipe asks for the above while upgrade-keys is off"
  # On: BearSSL in DEPENDS, the key file on cmake's command line.
  local build=$work/build-keys
  build_conf "$build" "UNITCTL_SIGN_KEY_FILE = \"$work/sign.key\"" "$keys_on" \
    "UNITCTL_UPGRADE_PUBLIC_KEYS = \"$work/upgrade-keys.pub\""
  build_user_owns "$build"
  recipe_env "$build" "$build/env.log"
  grep -qE "^EXTRA_OECMAKE=\".* -DUNITCTL_UPGRADE_PUBLIC_KEYS=$work/upgrade-keys\.pub( |\")" "$build/env.log" ||
    fail "upgrade-keys on: $(grep '^EXTRA_OECMAKE=' "$build/env.log")"
  grep -qE '^DEPENDS=".*\<bearssl\>' "$build/env.log" || fail "upgrade-keys on: $(grep '^DEPENDS=' "$build/env.log")"
}

case $step in
  prepare) prepare "$(cd "$3" && pwd)" ;;
  parse) parse ;;
  unpack) unpack ;;
  refuse) refuse ;;
  upgrade-keys) upgrade_keys ;;
  *) fail "unknown step $step" ;;
esac
echo "ok: $step"
