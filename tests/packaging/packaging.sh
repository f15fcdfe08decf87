#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the project the ways that board images and Debian packages build it,
# and checks what comes out.
#
#   packaging.sh board-stage SOURCE WORK  cross build as Buildroot drives it, staged with DESTDIR
#   packaging.sh board-deb SOURCE WORK    the same build tree made into the board package, with upgrade keys
#   packaging.sh host-deb SOURCE WORK     the simulator's and the signing tool's packages
#   packaging.sh reproducible-board SOURCE WORK
#   packaging.sh reproducible-host SOURCE WORK
#                                         the board's (after board-deb) or the host's packages (after
#                                         host-deb) built again, elsewhere, and compared byte for byte
#   packaging.sh build-date SOURCE WORK   where the builds' date comes from
#   packaging.sh path-maps SOURCE WORK    the maps of the source and build paths in the compile commands
#
# A throwaway signing key file stands in for the production one: it must be
# in what signs for the field (the board's unitctl, upgradesign) and nowhere
# in the simulator's package, which script writers get. The board package
# is built with the tests' upgrade keys and Debian's armel BearSSL, as the
# package-armel preset builds one (scripts/setup packaging unpacks it).
set -euo pipefail
export LC_ALL=C
here=$(cd "$(dirname "$0")" && pwd)
# The first build of each pair that the reproducible steps compare; the
# second is made under another umask (rebuild-board, rebuild-host). Neither
# is given a date: the builds take the last commit's.
umask 022
unset SOURCE_DATE_EPOCH

step=$1
source=$(cd "$2" && pwd)
work=$3
mkdir -p "$work"
work=$(cd "$work" && pwd)

# fail, and the build user of the second builds (reproducible-*).
# shellcheck source=builduser.sh
. "$here/builduser.sh"
# shellcheck source=boardbinary.sh
. "$here/boardbinary.sh"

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

# The hex digits of the bytes of a file, on one line.
hex_of() {
  od -An -v -tx1 "$1" | tr -d ' \n'
}

# The key (first value) of the test key file, as hex digits of its bytes.
production_key() {
  head -n 1 "$(keyfile)"
}

# Whether FILE holds the 16 bytes whose hex digits are KEY.
holds_key() {
  hex_of "$1" | grep -qF "$2"
}

# Every file under DIR is free of the production key.
check_no_production_key() {
  local dir=$1 file
  while IFS= read -r -d '' file; do
    ! holds_key "$file" "$(production_key)" || fail "${file#"$dir"} holds the production key"
  done < <(find "$dir" -type f -print0)
}

# The key file's values must not reach the cache.
check_cache() {
  local cache=$1/CMakeCache.txt value
  while read -r value; do
    ! grep -qi "$value" "$cache" || fail "a value of the key file is in $cache"
  done <"$(keyfile)"
}

# Every binary binds its symbols at start-up, and its relocated tables are
# then read-only: lazy binding's resolver would leave register contents, the
# key file's text among them, on the stack.
check_bound_now() {
  local binary
  for binary in "$@"; do
    readelf -d "$binary" | grep -q '(FLAGS) *BIND_NOW' || fail "$binary binds lazily"
    readelf -lW "$binary" | grep -q GNU_RELRO || fail "$binary has no read-only relocations"
  done
}

# Every file of the board tools is an ARM EABI5 soft-float executable that
# needs the C library alone; KEYED is "keyed" for a unitctl built with
# upgrade keys (check_needs_libc).
check_board_binaries() {
  local keyed=$1 binary header
  shift
  for binary in "$@"; do
    header=$(readelf -h "$binary")
    grep -q 'Class: *ELF32' <<<"$header" || fail "$binary is not 32-bit"
    grep -q 'Machine: *ARM' <<<"$header" || fail "$binary is not for ARM"
    grep -q 'Flags:.*Version5 EABI, soft-float ABI' <<<"$header" || fail "$binary is not EABI5 soft-float"
    check_needs_libc "$binary" "$keyed"
  done
  check_bound_now "$@"
}

board_build=$work/board-build
board_stage_dir=$work/board-stage

# Buildroot's CMake package infrastructure, in short.
build_board_stage() {
  rm -rf "$board_build" "$board_stage_dir"
  cmake -S "$source" -B "$board_build" -G "Unix Makefiles" \
    -DCMAKE_TOOLCHAIN_FILE="$source/cmake/arm-linux-gnueabi.cmake" \
    -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
    -DUNITCTL_SIGN_KEY_FILE="$(keyfile)" >"$work/board-configure.log"
  make -C "$board_build" -j2 >"$work/board-build.log"
  make -C "$board_build" install/fast DESTDIR="$board_stage_dir" >"$work/board-install.log"
}

board_stage() {
  local stage=$board_stage_dir
  started board
  build_board_stage

  (cd "$stage" && find . -mindepth 1 -not -type d | sort) | same_list "staged files" "./usr/bin/bytecount
./usr/libexec/unitctl/usbgadget.sh
./usr/sbin/unitctl
./usr/share/man/man1/bytecount.1
./usr/share/man/man8/unitctl.8"
  check_board_binaries unkeyed "$stage/usr/sbin/unitctl" "$stage/usr/bin/bytecount"
  holds_key "$stage/usr/sbin/unitctl" "$(production_key)" || fail "the board's unitctl lacks the production key"
  # The path the example start-up units run it from.
  grep -q '/usr/libexec/unitctl/usbgadget.sh' "$source/examples/init.d/S60usbgadget" "$source/examples/systemd/usbgadget.service" ||
    fail "the start-up units run usbgadget.sh from elsewhere"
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
  # Neither errors nor warnings; notes (I:) are accepted, and so is
  # Static-Built-Using, a field that Debian 12's lintian predates.
  lintian --allow-root "$deb" >"$work/lintian.log" 2>&1 || true
  if grep -E '^[EW]:' "$work/lintian.log" | grep -vx 'W: [^ ]*: unknown-field Static-Built-Using'; then
    fail "lintian on $deb"
  fi
  check_dates "$deb"
}

# Each member of an ar archive: name, owner, group, mode, date.
ar_members() {
  local file=$1 offset=8 end name date uid gid mode length
  end=$(stat -c %s "$file")
  while [ "$offset" -lt "$end" ]; do
    read -r name date uid gid mode length < <(dd if="$file" iflag=skip_bytes,count_bytes skip="$offset" count=60 status=none |
      awk '{ print substr($0, 1, 16), substr($0, 17, 12), substr($0, 29, 6), substr($0, 35, 6), substr($0, 41, 8), substr($0, 49, 10) }')
    echo "$name $uid $gid $mode $date"
    offset=$((offset + 60 + length + length % 2))
  done
}

# The time of the checkout's last commit, which dates the builds.
commit_time() {
  git -c safe.directory="$source" -C "$source" log -1 --format=%ct
}

# Every date in a package is the last commit's: its ar members' (which have
# the owner and mode dpkg-deb gives them), its files', its changelog's.
check_dates() {
  local deb=$1 epoch package
  epoch=$(commit_time) || fail "no git history in $source, whose last commit dates the packages"
  ar_members "$deb" | same_list "ar members of $deb" "debian-binary 0 0 100644 $epoch
control.tar.gz 0 0 100644 $epoch
data.tar.gz 0 0 100644 $epoch"
  { dpkg-deb --ctrl-tarfile "$deb" | tar -tv --full-time --utc && dpkg-deb --fsys-tarfile "$deb" | tar -tv --full-time --utc; } |
    awk '{ print $4, $5 }' | sort -u | same_list "dates of the files of $deb" "$(date -u -d "@$epoch" '+%F %T')"
  package=$(dpkg-deb -f "$deb" Package)
  dpkg-deb --fsys-tarfile "$deb" | tar -xO "./usr/share/doc/$package/changelog.gz" | gzip -dc | sed -n 's/^ -- .*>  //p' |
    same_list "the changelog's date in $deb" "$(date -u -R -d "@$epoch")"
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
./usr/libexec/unitctl/usbgadget.sh
./usr/sbin/unitctl
$(docs unitctl)
./usr/share/man/man1/bytecount.1.gz
./usr/share/man/man8/unitctl.8.gz"
}

upgrade_keys=$source/tests/system/upgradekeys
bearssl=$source/build/debian-armel/usr
# Debian's package of that BearSSL, which scripts/setup unpacked there.
bearssl_deb=$(ls "$source"/build/debian-debs/libbearssl-dev_*_armel.deb 2>/dev/null || true)

# The board package's data on the BearSSL inside its unitctl: its control
# field names the source Debian built it from, its copyright file has
# BearSSL's stanza. A package without BearSSL has neither.
check_bearssl_data() {
  local deb=$1 inside=$2 copyright
  copyright=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO --wildcards './usr/share/doc/*/copyright')
  if [ "$inside" = no ]; then
    [ -z "$(dpkg-deb -f "$deb" Static-Built-Using)" ] || fail "$deb: Static-Built-Using without BearSSL"
    ! grep -q BearSSL <<<"$copyright" || fail "$deb: a BearSSL stanza without BearSSL"
    return
  fi
  [ "$(dpkg-deb -f "$deb" Static-Built-Using)" = "$(dpkg-deb -f "$bearssl_deb" Source) (= $(dpkg-deb -f "$bearssl_deb" Version))" ] ||
    fail "$deb: Static-Built-Using: $(dpkg-deb -f "$deb" Static-Built-Using)"
  [[ $copyright == *$'\n\nFiles: bearssl/*\nCopyright: 2016 Thomas Pornin <pornin@bolet.org>\nLicense: MIT\n'* ]] ||
    fail "$deb: no BearSSL stanza in its copyright file: $copyright"
}

# Without upgrade keys the board package carries no BearSSL, and names none.
check_unkeyed_board_deb() {
  local log=$work/board-unkeyed.log
  if ! cmake "$board_build" -DUNITCTL_PACKAGE=ON -DUNITCTL_UPGRADE_PUBLIC_KEYS= >"$log" 2>&1 ||
    ! (cd "$board_build" && rm -f ./*.deb && cpack) >>"$log" 2>&1; then
    fail "the board package without upgrade keys: $(tail -n 20 "$log")"
  fi
  check_bearssl_data "$(ls "$board_build"/unitctl_*_armel.deb)" no
}

# The board has no host package to look in: the board package's pages refer
# only to the pages it ships (and to the system's, which are not ours).
check_page_references() {
  local root=$1 page name ours shipped
  ours=$(cd "$source/man" && printf '%s\n' *.[1-8] | sed 's/\.\([1-8]\)$/(\1)/')
  shipped=$(cd "$root/usr/share/man" && printf '%s\n' man*/* | sed 's|^man./||; s/\.gz$//; s/\.\([1-8]\)$/(\1)/')
  for page in "$root"/usr/share/man/man*/*.gz; do
    while read -r name; do
      ! grep -qxF "$name" <<<"$ours" || grep -qxF "$name" <<<"$shipped" ||
        fail "${page#"$root"} refers to $name, which the package does not ship"
    done < <(zcat "$page" | sed 's/\\-/-/g; s/^\.[BI]R \([a-z-]*\) (\([1-8]\)).*/\1(\2)/' | grep -o '[a-z-]*([1-8])' | sort -u)
  done
}

# A key file that is not one stops the configure, naming the file, the line
# and what is wrong.
check_refused_key_files() {
  local dir=$work/refused-keys file message
  rm -rf "$dir" && mkdir -p "$dir"
  openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-384 2>/dev/null | openssl pkey -pubout >"$dir/p384.pub"
  while IFS='|' read -r file message; do
    ! cmake "$board_build" -DUNITCTL_BEARSSL_DIR="$bearssl" -DUNITCTL_UPGRADE_PUBLIC_KEYS="$file" \
      >"$dir/configure.log" 2>&1 || fail "the configure took $file as a key file"
    # CMake wraps its messages.
    tr -s ' \n' ' ' <"$dir/configure.log" | grep -qF "UNITCTL_UPGRADE_PUBLIC_KEYS: $file$message" ||
      fail "no \"$file$message\": $(cat "$dir/configure.log")"
  done <<CASES
$upgrade_keys/first.key|:1: not a public key in PEM (-----BEGIN PUBLIC KEY-----)
$dir/p384.pub|:1: not a P-256 public key
$dir/none.pub|: no such file
CASES
}

# The board build of board-stage, with upgrade keys, made into the package.
build_board_deb() {
  cmake "$board_build" -DUNITCTL_PACKAGE=ON -DUNITCTL_BEARSSL_DIR="$bearssl" \
    -DUNITCTL_UPGRADE_PUBLIC_KEYS="$upgrade_keys/fleet.pub" >"$work/board-package.log"
  make -C "$board_build" -j2 >>"$work/board-package.log"
  (cd "$board_build" && rm -f ./*.deb && cpack) >>"$work/board-package.log"
}

board_deb() {
  [ -f "$board_build/CMakeCache.txt" ] || fail "no board build: run board-stage first"
  if [ ! -f "$bearssl/include/bearssl.h" ] || [ -z "$bearssl_deb" ]; then
    fail "no Debian armel BearSSL in $bearssl and its package: run scripts/setup packaging"
  fi
  check_refused_key_files
  check_unkeyed_board_deb
  build_board_deb
  grep -qF -- "-- Upgrade public keys: 2 from $upgrade_keys/fleet.pub;" "$work/board-package.log" ||
    fail "the configure does not name the key file and its two keys: $(cat "$work/board-package.log")"
  grep -qx "UNITCTL_BEARSSL_LIBRARY:FILEPATH=$bearssl/lib/arm-linux-gnueabi/libbearssl.a" "$board_build/CMakeCache.txt" ||
    fail "not Debian's static BearSSL: $(grep UNITCTL_BEARSSL_LIBRARY: "$board_build/CMakeCache.txt")"
  local deb
  deb=$(ls "$board_build"/unitctl_*_armel.deb) || fail "no armel package"
  [ "$(find "$board_build" -maxdepth 1 -name '*.deb' | wc -l)" -eq 1 ] || fail "more than the board package"
  check_deb "$deb" armel "$(board_deb_files)"
  # The lowest C library the binaries need, from their symbol versions: 64-bit
  # time on a 32-bit target needs the C library of 2.34 or later.
  [ "$(dpkg-deb -f "$deb" Depends)" = "libc6 (>= 2.34)" ] || fail "$deb: Depends: $(dpkg-deb -f "$deb" Depends)"
  local unpacked=$work/board-deb
  rm -rf "$unpacked" && dpkg-deb -x "$deb" "$unpacked"
  check_board_binaries keyed "$unpacked/usr/sbin/unitctl"
  check_board_binaries unkeyed "$unpacked/usr/bin/bytecount"
  check_holds_public_keys "$unpacked/usr/sbin/unitctl" "$upgrade_keys/fleet.pub"
  check_bearssl_data "$deb" yes
  check_page_references "$unpacked"
  check_bearssl_version_setting
  check_cache "$board_build"
}

# A BearSSL version given for Static-Built-Using is taken as it stands; a
# malformed one stops the configure, naming the setting.
check_bearssl_version_setting() {
  local log=$work/bearssl-version.log
  cmake "$board_build" -DUNITCTL_BEARSSL_SOURCE_VERSION=0.6-1local1 >"$log" ||
    fail "the configure refused a BearSSL version: $(cat "$log")"
  grep -qxF -- "-- Board package: Static-Built-Using: bearssl (= 0.6-1local1)" "$log" ||
    fail "the BearSSL version given was not taken: $(cat "$log")"
  ! cmake "$board_build" "-DUNITCTL_BEARSSL_SOURCE_VERSION=0.6 (local)" >"$log" 2>&1 ||
    fail "the configure took a malformed BearSSL version"
  grep -qF "UNITCTL_BEARSSL_SOURCE_VERSION: not a Debian version" "$log" || fail "no message for it: $(cat "$log")"
  cmake "$board_build" -UUNITCTL_BEARSSL_SOURCE_VERSION >"$log" || fail "the configure without the setting: $(cat "$log")"
}

sim_deb_files() {
  echo "./usr/bin/bytecount
./usr/bin/devboard
./usr/bin/unitctl-sim
$(docs unitctl-sim)
./usr/share/doc/unitctl-sim/examples/apply-upgrade.sh
./usr/share/doc/unitctl-sim/examples/init.d/S60usbgadget
./usr/share/doc/unitctl-sim/examples/systemd/usbgadget.service
./usr/share/doc/unitctl-sim/examples/usbgadget.sh
./usr/share/man/man1/bytecount.1.gz
./usr/share/man/man1/devboard.1.gz
./usr/share/man/man1/unitctl-sim.1.gz"
}

host_deb_files() {
  echo "./usr/bin/upgradesign
$(docs unitctl-host)
./usr/share/man/man1/upgradesign.1.gz
./usr/share/man/man5/upgradeblock.5.gz"
}

# The simulator's package alone runs a board script: devboard run finds
# unitctl-sim and bytecount beside it.
check_sim_package_runs() {
  local root=$1 board=$work/sim-board status=0
  rm -rf "$board"
  "$root/usr/bin/devboard" -b "$board" init >/dev/null
  "$root/usr/bin/devboard" -b "$board" connected 1 >/dev/null
  "$root/usr/bin/devboard" -b "$board" run -- "$root/usr/share/doc/unitctl-sim/examples/usbgadget.sh" \
    >"$work/sim-run.log" 2>&1 || status=$?
  if [ "$status" -ne 0 ] || ! grep -qx 'usbgadget: already connected to a USB host' "$work/sim-run.log"; then
    fail "devboard run of usbgadget.sh from the package: status $status: $(cat "$work/sim-run.log")"
  fi
}

host_build=$work/host-build

build_host_debs() {
  rm -rf "$host_build"
  cmake -S "$source" -B "$host_build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
    -DBUILD_TESTING=OFF -DUNITCTL_PACKAGE=ON -DUNITCTL_SIGN_KEY_FILE="$(keyfile)" >"$work/host-configure.log"
  cmake --build "$host_build" >"$work/host-build.log"
  (cd "$host_build" && cpack) >"$work/host-package.log"
}

host_deb() {
  local build=$host_build
  started host
  build_host_debs
  local arch sim host
  arch=$(dpkg --print-architecture)
  [ "$(find "$build" -maxdepth 1 -name '*.deb' | wc -l)" -eq 2 ] || fail "not two packages: $(ls "$build"/*.deb)"
  sim=$(ls "$build"/unitctl-sim_*_"$arch".deb) || fail "no simulator package"
  host=$(ls "$build"/unitctl-host_*_"$arch".deb) || fail "no signing tool package"
  check_deb "$sim" "$arch" "$(sim_deb_files)"
  check_deb "$host" "$arch" "$(host_deb_files)"
  check_bearssl_data "$sim" no
  check_bearssl_data "$host" no
  # devboard is compiled with nlohmann-json's headers: its licence comes along.
  dpkg-deb --fsys-tarfile "$sim" | tar -xO ./usr/share/doc/unitctl-sim/copyright |
    grep -qx 'Copyright: 2013-2022 Niels Lohmann' || fail "$sim: no nlohmann-json stanza in its copyright file"
  # The host tools link the C++ runtime; dpkg-shlibdeps names what they need.
  local deb
  for deb in "$sim" "$host"; do
    dpkg-deb -f "$deb" Depends | grep -q 'libc6 (>= 2\.[0-9]*)' || fail "$deb: Depends: $(dpkg-deb -f "$deb" Depends)"
  done
  # upgradesign signs on OpenSSL, and with keys in tokens through libp11.
  local library
  for library in libssl3 libp11-3; do
    dpkg-deb -f "$host" Depends | grep -q "\(^\|, \)$library (" || fail "$host: Depends: $(dpkg-deb -f "$host" Depends)"
  done

  # The production key: in the signing tool, nowhere in the simulator's
  # package, whose tools sign with the development key.
  local unpacked=$work/host-deb
  rm -rf "$unpacked" && mkdir -p "$unpacked/sim" "$unpacked/host"
  dpkg-deb -x "$sim" "$unpacked/sim"
  dpkg-deb -x "$host" "$unpacked/host"
  holds_key "$unpacked/host/usr/bin/upgradesign" "$(production_key)" || fail "upgradesign lacks the production key"
  check_bound_now "$unpacked/host/usr/bin/upgradesign"
  holds_key "$unpacked/sim/usr/bin/unitctl-sim" "$(development_key "$build")" ||
    fail "unitctl-sim lacks the development key"
  check_no_production_key "$unpacked/sim"
  check_sim_package_runs "$unpacked/sim"

  # cmake --install with Ninja, prefix and DESTDIR: every component, the
  # board's too.
  local stage=$work/host-stage
  rm -rf "$stage"
  DESTDIR=$stage cmake --install "$build" --prefix /usr >/dev/null
  (cd "$stage" && find . -mindepth 1 -not -type d | sort) | same_list "cmake --install" \
    "$(printf '%s\n%s\n%s\n' "$(board_deb_files | grep -v '^./usr/share/doc/')" "$(sim_deb_files)" \
      "$(host_deb_files)" | sort -u)"
  check_cache "$build"
}

# The development key, as the build's development header has it.
development_key() {
  sed -n 's/^#define UNITCTL_SIGN_KEY_BYTES //p' "$1/generated/dev/signkey.h" | sed 's/0x//g; s/, //g' | tr 'A-F' 'a-f'
}

# When the first build of a pair began (board or host).
started() {
  date +%s >"$work/$1.started"
}

# The second build of a pair starts a minute or more after the first began,
# so that a build time anywhere shows as a difference: from a copy of the
# checkout in another folder, with its history (the last commit dates the
# packages) and the modes a checkout under umask 027 has, under that umask,
# by another user where the tests run as root, without SOURCE_DATE_EPOCH.
build_again() {
  local pair=$1 dir=$work/again-$1 first=$work/$1.started left
  [ -f "$first" ] || fail "no first $pair build in $work"
  left=$(($(cat "$first") + 60 - $(date +%s)))
  [ "$left" -le 0 ] || sleep "$left"
  rm -rf "$dir"
  mkdir -p "$dir/out"
  (umask 027 && rsync -a --no-perms --exclude=/build/ "$source/" "$dir/source/")
  # Debian's armel BearSSL, where scripts/setup unpacks it.
  mkdir "$dir/source/build"
  ln -s "$source/build/debian-armel" "$dir/source/build/debian-armel"
  install -m 600 "$(keyfile)" "$dir/out/sign.key"
  build_user_owns "$dir"
  as_build_user "$dir" "$dir/source/tests/packaging/packaging.sh" "rebuild-$pair" "$dir/source" "$dir/out" \
    >"$dir/rebuild.log" 2>&1 || fail "the second $pair build (logs in $dir/out):"$'\n'"$(tail -n 30 "$dir/rebuild.log")"
}

differences=()

# FIRST and SECOND hold the same bytes; else diffoscope shows how they
# differ, and the step fails once every pair is compared.
same_bytes() {
  cmp -s "$1" "$2" && return 0
  echo "== $2 differs from $1:"
  diffoscope --text - --text-color never --max-diff-block-lines 40 "$1" "$2" || true
  differences+=("$2")
}

# Each package of the first build in DIR is the second's in AGAIN.
same_debs() {
  local dir=$1 again=$2 deb
  for deb in "$dir"/*.deb; do
    same_bytes "$deb" "$again/${deb##*/}"
  done
}

no_differences() {
  [ ${#differences[@]} -eq 0 ] || fail "not the same bytes as the first build: ${differences[*]}"
}

need_diffoscope() {
  command -v diffoscope >/dev/null || fail "diffoscope is missing: scripts/setup packaging installs Debian's diffoscope-minimal"
}

reproducible_board() {
  need_diffoscope
  build_again board
  local again=$work/again-board/out file
  while IFS= read -r -d '' file; do
    same_bytes "$file" "$again/board-stage/${file#"$board_stage_dir/"}"
  done < <(find "$board_stage_dir" -type f -print0 | sort -z)
  same_debs "$board_build" "$again/board-build"
  no_differences
}

reproducible_host() {
  need_diffoscope
  build_again host
  same_debs "$host_build" "$work/again-host/out/host-build"
  no_differences
}

# Configures the host packages from SOURCE in DIR/NAME (kept for the next
# configure of the same SOURCE) with more settings, its output in
# DIR/configure.log.
configure_host() {
  local dir=$1 from=$2 name=$3
  shift 3
  cmake -S "$from" -B "$dir/$name" -G Ninja -DBUILD_TESTING=OFF -DUNITCTL_BUILD_SIM=OFF -DUNITCTL_PACKAGE=ON \
    -DUNITCTL_SIGN_KEY_FILE="$(keyfile)" "$@" >"$dir/configure.log" 2>&1
}

# The last configure in DIR said TEXT (CMake wraps its messages).
configure_said() {
  tr -s ' \n' ' ' <"$1/configure.log" | grep -qF -- "$2" || fail "no \"$2\" in the configure: $(cat "$1/configure.log")"
}

# Where a build's date comes from: SOURCE_DATE_EPOCH, of which a malformed
# value stops the configure, naming it; else the last commit of the checkout,
# also of one that another user owns; else the build time, and the configure
# says so, also for a copy that sits in another repository.
build_date() {
  local dir=$work/build-date value changelog repo=$work/build-date/repo
  rm -rf "$dir"
  mkdir -p "$dir"
  SOURCE_DATE_EPOCH=1700000000 configure_host "$dir" "$source" checkout || fail "the configure: $(cat "$dir/configure.log")"
  configure_said "$dir" "-- Build date: SOURCE_DATE_EPOCH, 1700000000"
  changelog=$dir/checkout/packaging/unitctl-host/changelog.gz
  gzip -dc "$changelog" | grep -qF '>  Tue, 14 Nov 2023 22:13:20 +0000' || fail "the changelog's date: $(gzip -dc "$changelog")"
  while IFS= read -r value; do
    ! SOURCE_DATE_EPOCH=$value configure_host "$dir" "$source" checkout || fail "the configure took SOURCE_DATE_EPOCH=\"$value\""
    configure_said "$dir" "SOURCE_DATE_EPOCH is \"$value\", not a time in seconds since 1970"
  done <<VALUES
12x

-1
1.5
253402300800
VALUES

  # A checkout that another user owns, where the tests run as root.
  rsync -a --exclude=/build/ "$source/" "$dir/owned/"
  build_user_owns "$dir/owned"
  configure_host "$dir" "$dir/owned" owned-build || fail "the configure of the copy: $(cat "$dir/configure.log")"
  configure_said "$dir" "-- Build date: the last commit's, $(commit_time)"
  # A copy without the history, in another repository.
  git init -q "$repo"
  git -C "$repo" -c user.name=test -c user.email=test@localhost.invalid commit -q --allow-empty -m "another history"
  rsync -a --exclude=/build/ --exclude=/.git "$source/" "$repo/copy/"
  configure_host "$dir" "$repo/copy" copy-build || fail "the configure of the copy: $(cat "$dir/configure.log")"
  configure_said "$dir" "-- Build date: the build time, as SOURCE_DATE_EPOCH is not set and $repo/copy has no git history"
}

# Every compile command maps the checkout's path and then the build
# folder's (the last map that matches wins); a build whose own flags map
# paths keeps its maps alone.
path_maps() {
  local dir=$work/path-maps own=-fdebug-prefix-map=$source=/usr/src/debug/unitctl
  rm -rf "$dir"
  mkdir -p "$dir"
  configure_host "$dir" "$source" plain || fail "the configure: $(cat "$dir/configure.log")"
  jq -r '.[].command' "$dir/plain/compile_commands.json" >"$dir/commands"
  [ -s "$dir/commands" ] || fail "no compile commands"
  ! grep -vF -- "-ffile-prefix-map=$source=. -ffile-prefix-map=$dir/plain=." "$dir/commands" ||
    fail "compile commands without the maps of $source and $dir/plain"
  configure_host "$dir" "$source" own -DCMAKE_CXX_FLAGS="$own" || fail "the configure: $(cat "$dir/configure.log")"
  configure_said "$dir" "-- Source paths: mapped by CMAKE_C_FLAGS and CMAKE_CXX_FLAGS alone"
  jq -r '.[].command' "$dir/own/compile_commands.json" >"$dir/commands"
  if ! grep -qF -- "$own" "$dir/commands" || grep -qF -- "-ffile-prefix-map" "$dir/commands"; then
    fail "not the build's own maps alone: $(head -n 1 "$dir/commands")"
  fi
}

case $step in
  board-stage) board_stage ;;
  board-deb) board_deb ;;
  host-deb) host_deb ;;
  reproducible-board) reproducible_board ;;
  reproducible-host) reproducible_host ;;
  build-date) build_date ;;
  path-maps) path_maps ;;
  # The second builds of the reproducible steps.
  rebuild-board) umask 027 && build_board_stage && build_board_deb ;;
  rebuild-host) umask 027 && build_host_debs ;;
  *) fail "unknown step $step" ;;
esac
echo "ok: $step"
