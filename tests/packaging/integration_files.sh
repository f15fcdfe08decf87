#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The board-image integration files agree with the project: the version they
# build and the checksums of the licence file they declare.
#   integration_files.sh SOURCE PACKAGE_VERSION
set -euo pipefail
source=$1
version=$2
status=0
check() {
  if [ "$2" != "$3" ]; then
    echo "FAIL: $1 is \"$2\", expected \"$3\""
    status=1
  fi
}
mk=$source/packaging/buildroot/unitctl/unitctl.mk
recipe=$(ls "$source"/packaging/yocto/recipes-support/unitctl/unitctl_*.bb)
check "Buildroot UNITCTL_VERSION" "$(sed -n 's/^UNITCTL_VERSION = //p' "$mk")" "$version"
# The recipe builds a commit: "+git" has it added to the version.
check "Yocto PV" "$(sed -n 's/^PV = "\(.*\)"/\1/p' "$recipe")" "$version+git"
check "Yocto recipe file name" "$(basename "$recipe")" "unitctl_${version%%~*}.bb"
check "Yocto LIC_FILES_CHKSUM" "$(sed -n 's/^LIC_FILES_CHKSUM = "file:\/\/LICENSE;md5=\(.*\)"/\1/p' "$recipe")" \
  "$(md5sum <"$source/LICENSE" | cut -d' ' -f1)"
check "Buildroot unitctl.hash" "$(sed -n 's/^sha256  \([0-9a-f]*\)  LICENSE$/\1/p' "${mk%.mk}.hash")" \
  "$(sha256sum <"$source/LICENSE" | cut -d' ' -f1)"
check "Buildroot licence" "$(sed -n 's/^UNITCTL_LICENSE = //p' "$mk")" MIT
check "Yocto licence" "$(sed -n 's/^LICENSE = "\(.*\)"/\1/p' "$recipe")" MIT
exit $status
