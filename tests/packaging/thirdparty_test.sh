#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# What the build-system tests say when what they need from outside the
# checkout is not there, and how scripts/fetch-third-party makes it:
#
#   thirdparty_test.sh missing SOURCE   the one message, for a folder without the trees or with another file
#   thirdparty_test.sh usage SOURCE     every script of the tier, given too few arguments
#   thirdparty_test.sh fetch SOURCE     archives made from a tag of a local repository
set -euo pipefail
export LC_ALL=C
source=$(cd "$2" && pwd)
here=$source/tests/packaging
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# run COMMAND...: its status in status, standard output and error in output.
run() {
  status=0
  output=$("$@" 2>&1) || status=$?
}

# expect TEXT...: each text is in output.
expect() {
  local text
  for text in "$@"; do
    grep -qF -- "$text" <<<"$output" || fail "no \"$text\" in: $output"
  done
}

# The release trees sought where they are not: every archive of the list
# with its sum, the variable that names their folder and the fetch command.
missing() {
  local listed
  listed=$(grep -v -e '^#' -e '^$' "$here/third-party.list" | awk '{ print $1; print $2 }')
  run env UNITCTL_THIRD_PARTY_DIR="$work" "$here/thirdparty.sh" releases "$source"
  [ "$status" -eq 1 ] || fail "status $status for an empty folder"
  # shellcheck disable=SC2086 # one word per archive and sum
  expect $listed "$work (UNITCTL_THIRD_PARTY_DIR)" "scripts/fetch-third-party DIR" "-DUNITCTL_THIRD_PARTY_DIR=DIR"
  # Beside a checkout with no shared/ folder next to it.
  mkdir -p "$work/alone/checkout"
  run env -u UNITCTL_THIRD_PARTY_DIR "$here/thirdparty.sh" releases "$work/alone/checkout"
  [ "$status" -eq 1 ] || fail "status $status beside no shared/ folder"
  expect "$work/alone/shared/third-party (../shared/third-party beside the checkout, as UNITCTL_THIRD_PARTY_DIR is not set), no such folder"
  # A file of that name that is not the release tree.
  local archive
  archive=$(awk '!/^#/ && NF { print $1; exit }' "$here/third-party.list")
  echo "not $archive" >"$work/$archive"
  run env UNITCTL_THIRD_PARTY_DIR="$work" "$here/thirdparty.sh" releases "$source"
  [ "$status" -eq 1 ] || fail "status $status for another file"
  expect "another file: SHA-256 $(sha256sum <"$work/$archive" | cut -d' ' -f1)"
  run "$here/thirdparty.sh" debian-src "$work"
  [ "$status" -eq 1 ] || fail "status $status without Debian's sources"
  expect "Debian's source packages of pkgconf, tar and bearssl are not in $work (no pkgconf_*.dsc tar_*.dsc bearssl_*.dsc)" \
    "scripts/setup packaging"
}

# Too few arguments: a usage line and status 2, never an unbound variable.
usage() {
  local call
  while read -r call; do
    # shellcheck disable=SC2086 # the script and its arguments
    run $call
    [ "$status" -eq 2 ] || fail "$call: status $status: $output"
    expect "usage: "
    ! grep -q 'unbound variable' <<<"$output" || fail "$call: $output"
  done <<CALLS
$here/buildroot.sh prepare $work/br $source
$here/buildroot.sh build
$here/yocto.sh prepare $work/yocto
$here/yocto.sh
$here/thirdparty.sh releases
$here/thirdparty.sh debian-src
$source/scripts/fetch-third-party
CALLS
}

# git in the tool's repository, as a fixed author.
tool_git() {
  git -C "$work/tool" -c user.name=test -c user.email=test@localhost.invalid "$@"
}

# The SHA-256 sum of COMMIT of the repository archived as PREFIX/, as the
# list's header says.
archive_sum() {
  git -C "$1" archive --format=tar --prefix="$2/" "$3" | xz -9 -T+1 | sha256sum | cut -d' ' -f1
}

# A repository with a release tag, and a list that names it; and a release
# branch that has moved on since the commit a list names.
fetch() {
  local repo=$work/tool.git commit sum list=$work/list out=$work/out
  git init -q -b main "$work/tool"
  echo "release one" >"$work/tool/README"
  tool_git add README
  tool_git commit -q -m one
  tool_git tag -a -m "release one" v1
  tool_git checkout -q -b series
  echo "release two" >"$work/tool/README"
  tool_git commit -q -a -m two
  git clone -q --bare "$work/tool" "$repo"
  commit=$(git -C "$repo" rev-parse 'v1^{commit}')
  sum=$(archive_sum "$repo" tool-v1 v1)

  echo "tool-v1.tar.xz $sum file://$repo v1 $commit" >"$list"
  run "$source/scripts/fetch-third-party" "$out" "$list"
  [ "$status" -eq 0 ] || fail "fetch: status $status: $output"
  [ "$(tar -xJOf "$out/tool-v1.tar.xz" tool-v1/README)" = "release one" ] || fail "the archive holds no tool-v1/README"
  # Kept, without the repository.
  echo "tool-v1.tar.xz $sum file://$work/gone.git v1 $commit" >"$list"
  run "$source/scripts/fetch-third-party" "$out" "$list"
  [ "$status" -eq 0 ] || fail "an archive already there: status $status: $output"
  expect "tool-v1.tar.xz: already in $out"

  # Another sum, or a tag that names another commit: nothing is kept.
  rm -rf "$out"
  echo "tool-v1.tar.xz ${sum//?/0} file://$repo v1 $commit" >"$list"
  run "$source/scripts/fetch-third-party" "$out" "$list"
  [ "$status" -eq 1 ] || fail "another sum: status $status"
  expect "tool-v1.tar.xz: SHA-256 $sum, not ${sum//?/0} as listed: not kept"
  echo "tool-v1.tar.xz $sum file://$repo v1 ${commit//?/1}" >"$list"
  run "$source/scripts/fetch-third-party" "$out" "$list"
  [ "$status" -eq 1 ] || fail "another commit: status $status"
  expect "tool-v1.tar.xz: v1 names commit $commit, not ${commit//?/1}"
  [ -z "$(ls -A "$out")" ] || fail "kept: $(ls "$out")"

  # The branch's listed commit, not its tip; a commit the repository does not hold.
  sum=$(archive_sum "$repo" tool-series "$commit")
  echo "tool-series.tar.xz $sum file://$repo series $commit" >"$list"
  run "$source/scripts/fetch-third-party" "$out" "$list"
  [ "$status" -eq 0 ] || fail "a branch: status $status: $output"
  [ "$(tar -xJOf "$out/tool-series.tar.xz" tool-series/README)" = "release one" ] || fail "the branch's archive holds no release one"
  rm -rf "$out"
  echo "tool-series.tar.xz $sum file://$repo series ${commit//?/2}" >"$list"
  run "$source/scripts/fetch-third-party" "$out" "$list"
  [ "$status" -eq 1 ] || fail "a commit not in the repository: status $status"
  expect "tool-series.tar.xz: branch series is at $(git -C "$repo" rev-parse series), and file://$repo gives no commit ${commit//?/2}"
  [ -z "$(ls -A "$out")" ] || fail "kept: $(ls "$out")"
}

case ${1:-} in
  missing | usage | fetch) "$1" ;;
  *) fail "unknown case ${1:-}" ;;
esac
echo "ok: $1"
