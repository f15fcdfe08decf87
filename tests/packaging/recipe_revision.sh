#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Yocto recipe's fallback revision (SRCREV ?=) is a commit of the
# project's history whose CMake files declare, with set(... CACHE ...) or
# option(), every -D setting that the recipe passes in EXTRA_OECMAKE and its
# PACKAGECONFIG entries: a revision that does not know one would drop it
# (the recipe's configure step stops there). Needs the project's git
# history: a clone, not an archive of the sources.
#   recipe_revision.sh SOURCE
set -euo pipefail
source=$(cd "$1" && pwd -P)
recipe=$(ls "$source"/packaging/yocto/recipes-support/unitctl/unitctl_*.bb)

fail() {
  echo "FAIL: $*"
  exit 1
}

top=$(git -C "$source" rev-parse --show-toplevel 2>/dev/null) || top=""
[ "$top" = "$source" ] || fail "$source is not a git clone of the project (sources without their history?):" \
  "the recipe's fallback SRCREV is checked against the project's commits, so this test needs a clone with its history"

rev=$(sed -n 's/^SRCREV ?= "\([0-9a-f]\{40\}\)"$/\1/p' "$recipe")
[ -n "$rev" ] || fail "$recipe: no fallback revision (SRCREV ?= \"<40 hexadecimal digits>\")"
if ! git -C "$source" merge-base --is-ancestor "$rev" HEAD 2>/dev/null; then
  shallow=""
  [ "$(git -C "$source" rev-parse --is-shallow-repository)" = false ] || shallow=" (this clone is shallow: fetch its whole history)"
  fail "the recipe's SRCREV $rev is not a commit of the project's history$shallow"
fi

# CMake declares its own CMAKE_* settings.
settings=$(awk '/^EXTRA_OECMAKE/ { more = 1 } more { print; more = /\\$/ } /^PACKAGECONFIG\[/' "$recipe" |
  grep -o -- '-D[A-Za-z0-9_]*=' | sed 's/^-D//; s/=$//' | grep -v '^CMAKE_' | sort -u) ||
  fail "$recipe: no -D setting found in EXTRA_OECMAKE or PACKAGECONFIG"
# The revision's CMake files, on one line, so that a call may span lines.
cmake_text=$(git -C "$source" archive --format=tar "$rev" | tar -xO --wildcards '*.cmake' '*CMakeLists.txt' | tr '\n' ' ')
status=0
for name in $settings; do
  if ! grep -qE "(option\([[:space:]]*${name}[[:space:]]|set\([[:space:]]*${name}[[:space:]][^)]*[[:space:]]CACHE[[:space:]])" <<<"$cmake_text"; then
    echo "FAIL: the recipe passes -D$name=, which its SRCREV $rev does not declare"
    status=1
  fi
done
exit $status
