# shellcheck shell=bash
# SPDX-License-Identifier: MIT
# Sourced by the tests that run a board build system: Buildroot and BitBake
# refuse root, so as root the tests run them as an unprivileged user of
# their own, in a clean environment, as an integrator's shell would be.

BUILD_USER=unitctl-build

# Makes the folder (and what it holds) the build user's; creates the user
# the first time.
build_user_owns() {
  [ "$(id -u)" -eq 0 ] || return 0
  if ! id "$BUILD_USER" >/dev/null 2>&1; then
    useradd --system --user-group --home-dir /nonexistent --no-create-home --shell /usr/sbin/nologin "$BUILD_USER"
  fi
  chown -R "$BUILD_USER:$BUILD_USER" "$@"
}

# Runs a command as the build user, in HOME, with the system's tools only.
as_build_user() {
  local home=$1
  shift
  local run=()
  [ "$(id -u)" -ne 0 ] || run=(runuser -u "$BUILD_USER" --)
  "${run[@]}" env -i HOME="$home" LANG=en_US.UTF-8 LC_ALL=en_US.UTF-8 TERM=dumb \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "$@"
}

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# The release trees: archive, SHA-256, git repository, tag, commit.
RELEASE_LIST=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/third-party.list

sha256_of() {
  sha256sum <"$1" | cut -d' ' -f1
}

# The folder that holds every release tree of the list with its sum:
# UNITCTL_THIRD_PARTY_DIR (the CMake cache entry puts it in the tests'
# environment), else ../shared/third-party beside the checkout SOURCE.
# Without them, one message says what they are and where they were sought.
release_folder() {
  local dir=${UNITCTL_THIRD_PARTY_DIR:-} where archive sum state table="" missing=0
  if [ -n "$dir" ]; then
    where="$dir (UNITCTL_THIRD_PARTY_DIR)"
  else
    dir=$(realpath -m "$1/../shared/third-party")
    where="$dir (../shared/third-party beside the checkout, as UNITCTL_THIRD_PARTY_DIR is not set)"
  fi
  while read -r archive sum _; do
    if [ ! -f "$dir/$archive" ]; then
      state=missing
    elif [ "$(sha256_of "$dir/$archive")" != "$sum" ]; then
      state="another file: SHA-256 $(sha256_of "$dir/$archive")"
    else
      continue
    fi
    missing=1
    table+=$(printf '\n  %-43s SHA-256 %s  %s' "$archive" "$sum" "$state")
  done < <(grep -v -e '^#' -e '^$' "$RELEASE_LIST")
  if [ $missing -eq 0 ]; then
    (cd "$dir" && pwd)
    return 0
  fi
  [ -d "$dir" ] || where+=", no such folder"
  fail "the build-system tests run in release trees that are not in $where:$table
Name the folder that holds them with UNITCTL_THIRD_PARTY_DIR (cmake -DUNITCTL_THIRD_PARTY_DIR=DIR, or in the
environment); scripts/fetch-third-party DIR fetches them from the projects' git repositories and checks the sums."
}

# The archive of the list whose name starts with NAME-, in the release folder.
release_archive() {
  local folder
  folder=$(release_folder "$1") || exit 1
  echo "$folder/$(grep -o "^$2-[^ ]*" "$RELEASE_LIST")"
}

# Debian's pkgconf, tar and bearssl source packages in DIR, which
# Buildroot's host tools and the board's BearSSL are built from.
debian_sources() {
  local dir=$1 name missing=()
  for name in pkgconf tar bearssl; do
    compgen -G "$dir/${name}_*.dsc" >/dev/null || missing+=("${name}_*.dsc")
  done
  [ ${#missing[@]} -eq 0 ] || fail "Debian's source packages of pkgconf, tar and bearssl are not in $dir (no ${missing[*]}):
scripts/setup packaging fetches them there (apt-get source --download-only pkgconf tar bearssl, with deb-src lines in
apt's sources); another folder is named by the CMake cache entry UNITCTL_DEBIAN_SRC_DIR."
}

# Unpacks a release tree into DIR, again only when the archive changed; a
# half-unpacked tree is never taken for a whole one.
unpack_release() {
  local archive=$1 dir=$2 sum
  sum=$(sha256_of "$archive")
  [ "$(cat "$dir/.unpacked-from" 2>/dev/null)" = "$sum" ] && return 0
  rm -rf "$dir"
  mkdir -p "$dir"
  tar -xJf "$archive" -C "$dir" --strip-components=1
  echo "$sum" >"$dir/.unpacked-from"
}

# A copy of the source tree (without build folders or version control), as
# one commit of a git repository of its own: what an integrator's build gets.
# The same sources give the same commit, so that a BitBake configuration that
# names it stays the same and its parse cache holds.
source_repository() {
  local source=$1 repo=$2
  rm -rf "$repo"
  mkdir -p "$repo"
  rsync -a --exclude=/build/ --exclude=/.git "$source/" "$repo/"
  git -C "$repo" init -q -b main
  git -C "$repo" add -A
  GIT_AUTHOR_DATE="2000-01-01T00:00:00Z" GIT_COMMITTER_DATE="2000-01-01T00:00:00Z" \
    git -C "$repo" -c user.name=test -c user.email=test@localhost.invalid commit -q -m "unitctl under test"
}

# A throwaway signing key file, readable by the build user alone.
test_key_file() {
  local file=$1
  (umask 077 && od -An -N32 -tx1 /dev/urandom | tr -d ' \n' | sed 's/.\{32\}/&\n/g' >"$file")
}
