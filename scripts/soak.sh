#!/usr/bin/env bash
# The load test for a long run at a steady rate (runs of 12,000 calls at 400 calls a second,
# each a whole session from start-up to shut-down, checked like the load test), printing the
# process's resident memory and open descriptors every minute. Fails when a run fails, or when
# after the warm-up either figure rises above the highest it reached during the warm-up by
# more than a small bound.
# Usage: scripts/soak.sh [MINUTES]          (60 unless given)
# Environment: OKAPA_LOAD_RATE (calls a second), OKAPA_SOAK_ROUND_CALLS (calls a run),
#   SOAK_BUILD (the build folder, build/linux), SOAK_WARMUP_MINUTES (2),
#   SOAK_RSS_BOUND_KB (16384), SOAK_FD_BOUND (8)
set -euo pipefail
minutes=${1:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${SOAK_BUILD:-$root/build/linux}
warmup=${SOAK_WARMUP_MINUTES:-2}
rss_bound=${SOAK_RSS_BOUND_KB:-16384}
fd_bound=${SOAK_FD_BOUND:-8}

if [ ! -x "$build/tests/load_tests" ]; then
  [ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" >/dev/null
  cmake --build "$build" -j2 --target load_tests
fi
work=$(mktemp -d)
log=$work/soak.log
pid=
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then kill "$pid"; wait "$pid" || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# The test keeps its log folder in the current directory.
(cd "$work" && OKAPA_SOAK_MINUTES=$minutes exec "$build/tests/load_tests" \
  --gtest_filter=LoadTest.SoakAtASteadyRate >"$log" 2>&1) &
pid=$!

rss_of() { awk '/^VmRSS:/ {print $2}' "/proc/$pid/status" 2>/dev/null || echo 0; }
fds_of() { ls "/proc/$pid/fd" 2>/dev/null | wc -l; }

echo "soak: $minutes min, warm-up $warmup min, bounds +$rss_bound kB and +$fd_bound descriptors"
peak_rss=0 peak_fds=0 warm_rss=0 warm_fds=0 failed=0
start=$(date +%s)
minute=0
while kill -0 "$pid" 2>/dev/null; do
  # Samples every few seconds, so that the peaks of a run are seen; prints once a minute.
  sleep 5
  kill -0 "$pid" 2>/dev/null || break
  rss=$(rss_of) fds=$(fds_of)
  elapsed=$(( $(date +%s) - start ))
  if [ "$elapsed" -lt $((warmup * 60)) ]; then
    [ "$rss" -gt "$warm_rss" ] && warm_rss=$rss
    [ "$fds" -gt "$warm_fds" ] && warm_fds=$fds
  else
    [ "$rss" -gt "$peak_rss" ] && peak_rss=$rss
    [ "$fds" -gt "$peak_fds" ] && peak_fds=$fds
    if [ "$rss" -gt $((warm_rss + rss_bound)) ] || [ "$fds" -gt $((warm_fds + fd_bound)) ]; then
      echo "soak: grew beyond the bound: VmRSS $rss kB (warm-up peak $warm_rss kB)," \
           "descriptors $fds (warm-up peak $warm_fds)"
      failed=1
      break
    fi
  fi
  if [ $((elapsed / 60)) -gt "$minute" ]; then
    minute=$((elapsed / 60))
    runs=$(grep -c '^round ' "$log" || true)
    echo "minute $minute: VmRSS $rss kB, descriptors $fds, runs done $runs"
  fi
done

if [ "$failed" -eq 0 ]; then
  set +e
  wait "$pid"
  rc=$?
  set -e
  pid=
  [ "$rc" -eq 0 ] || failed=1
fi
grep -E '^round ' "$log" | tail -n 3 || true
if [ "$failed" -ne 0 ]; then
  grep -E 'Failure|FAILED|grew' -A4 "$log" | head -n 40 || true
  echo "soak: FAILED"
  exit 1
fi
echo "soak: passed; warm-up peaks VmRSS $warm_rss kB, $warm_fds descriptors;" \
     "afterwards VmRSS $peak_rss kB, $peak_fds descriptors"
