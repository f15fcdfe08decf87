# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# The tier runner of scripts/test: runs each tier with its output in its own
# log, says which failed and why, and ends with a table of every tier's wall
# and CPU time. A tier is a shell function tier_NAME; whatever it does and
# however long its log, a failed tier stops none of the others.
#
#   run_tiers LOGS TIER...    status 0 when every tier passed, else 1

runner_clock() { date +%H:%M:%S; }
runner_minutes() { printf '%d:%02d' $(($1 / 60)) $(($1 % 60)); }

# How ctest marks a test that failed (a skipped one passes).
runner_ctest_failed='\*\*\*(Failed|Timeout|Not Run|Exception)'

# What stopped a failed tier: its first failing test, else the build step
# that failed, else its last line.
first_failure() {
  local log=$1 line
  line=$(grep -m 1 -E "^ *[0-9]+/[0-9]+ Test +#[0-9]+: .*$runner_ctest_failed" "$log" || true)
  if [ -n "$line" ]; then
    sed -E "s/^.*Test +#[0-9]+: ([^ ]+) .*$runner_ctest_failed.*\$/first failing test \\1 (\\2)/" <<<"$line"
    return 0
  fi
  line=$(grep -m 1 -E '^FAILED: ' "$log" || true)
  [ -n "$line" ] && echo "the build: $line" && return 0
  grep -v '^ *$' "$log" | tail -n 1 || true
}

# Forty lines of a failed tier's log from its first failure (else its last
# thirty lines), for a reader of the run's output alone. No reader of a
# pipe here stops early, so a long log cannot end the run with SIGPIPE.
failure_excerpt() {
  local log=$1 from
  from=$(grep -n -m 1 -E "$runner_ctest_failed|^FAILED: |FAIL" "$log" | cut -d: -f1 || true)
  [ -n "$from" ] || from=$(($(wc -l <"$log") - 30))
  [ "$from" -gt 0 ] || from=1
  sed -n "$from,$((from + 39))p" "$log" | sed 's/^/    | /'
}

# Runs one tier with its output in LOGS/TIER.log; writes its status, wall
# and CPU seconds to LOGS/TIER.result.
run_tier() {
  local logs=$1 tier=$2 status=0 TIMEFORMAT='%R %U %S' wall user sys
  local log=$logs/$tier.log
  echo "$(runner_clock) $tier: started (log $log)"
  { time { "tier_$tier" >"$log" 2>&1 || status=$?; }; } 2>"$logs/$tier.time"
  read -r wall user sys <"$logs/$tier.time" || true
  echo "$status ${wall%.*} $(awk -v u="${user:-0}" -v s="${sys:-0}" 'BEGIN { printf "%d", u + s }')" >"$logs/$tier.result"
  if [ "$status" -eq 0 ]; then
    echo "$(runner_clock) $tier: passed"
    return 0
  fi
  echo "$(runner_clock) $tier: FAILED, $(first_failure "$log"); read $log"
  failure_excerpt "$log" || true
}

run_tiers() {
  local logs=$1 start=$SECONDS tier status wall cpu result failed=0
  shift
  for tier in "$@"; do
    run_tier "$logs" "$tier" || true
  done
  echo
  printf '%-11s %7s %7s  %s\n' tier wall CPU result
  for tier in "$@"; do
    read -r status wall cpu <"$logs/$tier.result"
    result=passed
    if [ "$status" -ne 0 ]; then
      result="FAILED: $(first_failure "$logs/$tier.log"); read $logs/$tier.log"
      failed=1
    fi
    printf '%-11s %7s %7s  %s\n' "$tier" "$(runner_minutes "$wall")" "$(runner_minutes "$cpu")" "$result"
  done
  printf '%-11s %7s\n' total "$(runner_minutes $((SECONDS - start)))"
  return $failed
}
