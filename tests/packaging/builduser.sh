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

# Unpacks a release tree of ../shared/third-party into DIR, again only when
# the archive changed; a half-unpacked tree is never taken for a whole one.
unpack_release() {
  local archive=$1 dir=$2 sum
  [ -f "$archive" ] || fail "no $archive: set UNITCTL_THIRD_PARTY_DIR to the folder of the release trees"
  sum=$(sha256sum <"$archive" | cut -d' ' -f1)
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
