#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The tier runner of scripts/test, with stand-in tiers: a tier that fails
# with a long log, one that fails saying nothing, one that passes after
# them. Each must be run, the table printed and the status be 1, under the
# shell options scripts/test runs with.
#
#   runner_test.sh RUNNER
set -uo pipefail
runner=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

cat >"$work/tiers.sh" <<TIERS
set -euo pipefail
source "$runner"
# Far more than a pipe holds, the failure early on: what the runner shows
# of it is cut short while the log goes on.
tier_long() {
  echo "  1/9 Test  #1: Early.Failure ...............***Failed    0.01 sec"
  seq 1 200000
  return 8
}
tier_silent() { return 3; }
tier_build() {
  echo "[3/9] Building CXX object a.o"
  echo "FAILED: a.o"
  echo "ninja: build stopped: subcommand failed."
  return 1
}
tier_after() { echo ran >"$work/after"; }
mkdir -p "$work/logs"
run_tiers "$work/logs" long silent build after
TIERS
bash "$work/tiers.sh" >"$work/out" 2>&1
status=$?

[ "$status" -eq 1 ] || fail "the run ended with status $status, not 1"
[ -s "$work/after" ] || fail "the tier after the failed ones did not run"
grep -qE '^long +[0-9]+:[0-9]{2} +[0-9]+:[0-9]{2}  FAILED: first failing test Early.Failure \(Failed\); read ' "$work/out" ||
  fail "the table does not name the long tier's first failing test"
grep -qE '^silent .* FAILED: ' "$work/out" || fail "the table has no row for the silent tier"
grep -qE '^build .* FAILED: the build: FAILED: a.o; read ' "$work/out" || fail "the table does not name the failed build step"
grep -qE '^after .* passed$' "$work/out" || fail "the table has no passed row for the last tier"
grep -qE '^total +[0-9]+:[0-9]{2}$' "$work/out" || fail "the table has no total"
excerpt=$(awk '/ long: FAILED/ { on = 1; next } on && /^    \| / { n++; next } { on = 0 } END { print n + 0 }' "$work/out")
[ "$excerpt" -eq 40 ] || fail "the long tier's excerpt has $excerpt lines, not 40"
[ "$(wc -l <"$work/logs/long.log")" -eq 200001 ] || fail "the long tier's log is not whole"

if [ "$failures" -ne 0 ]; then
  sed 's/^/  | /' "$work/out" | tail -n 20
  exit 1
fi
echo "runner: every tier ran, the table was printed, the status was 1"
