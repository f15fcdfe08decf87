#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# What the build-system tests take from outside the checkout, checked before
# they start, so that a missing piece stops them at once with one message:
#
#   thirdparty.sh releases SOURCE    the release trees of third-party.list, with their sums
#   thirdparty.sh debian-src DIR     Debian's pkgconf, tar and bearssl source packages
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=builduser.sh
. "$here/builduser.sh"

case ${1:-}:$# in
  releases:2)
    folder=$(release_folder "$2") || exit 1
    echo "ok: release trees in $folder"
    ;;
  debian-src:2) debian_sources "$2" && echo "ok: Debian's sources in $2" ;;
  *)
    echo "usage: thirdparty.sh releases SOURCE | debian-src DIR" >&2
    exit 2
    ;;
esac
