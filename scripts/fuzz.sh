#!/usr/bin/env bash
# Builds the fuzz targets (fuzz/*_fuzz.cc) with clang and libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs them from their seed corpora (fuzz/corpus/TARGET).
#
# Usage:
#   scripts/fuzz.sh TARGET SECONDS [build-root]   runs one target for SECONDS (before a release:
#                                                 for example scripts/fuzz.sh result 3600)
#   scripts/fuzz.sh all SECONDS [build-root]      runs every target for SECONDS each, as many
#                                                 at once as there are cores (CI: 30)
#   scripts/fuzz.sh list                          names the targets
# TARGET is the file name without "_fuzz.cc" (result, login, gzip, ...). build-root defaults
# to build/; the build goes to BUILD_ROOT/fuzz.
#
# The seed corpora stay as they are: inputs the fuzzer finds go to BUILD_ROOT/fuzz/corpus/TARGET
# (kept between runs), a target's full log to BUILD_ROOT/fuzz/work/TARGET, and a crashing input
# to BUILD_ROOT/fuzz/work/TARGET/crash-* (or leak-*, timeout-*, oom-*). Files a target writes
# for each input (the symbol-table cache) go to a temporary folder in /dev/shm when there is
# one, removed at the end.
# Each target ends with one summary line: its seconds, executions ("#N DONE" of libFuzzer),
# corpus size and exit status. Exits non-zero when any target found a crash, a leak,
# undefined behaviour, a time-out or memory exhaustion.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

usage() {
  sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

targets() {
  for source in "$root"/fuzz/*_fuzz.cc; do
    local name
    name=$(basename "$source" .cc)
    echo "${name%_fuzz}"
  done
}

[[ $# -ge 1 ]] || usage
if [[ $1 == list ]]; then
  targets
  exit 0
fi
[[ $# -ge 2 && $2 =~ ^[0-9]+$ && $2 -gt 0 ]] || usage
which=${1%_fuzz}
seconds=$2
build_root=${3:-$root/build}
build="$build_root/fuzz"
jobs=$(nproc 2>/dev/null || echo 2)

if [[ $which == all ]]; then
  mapfile -t chosen < <(targets)
  build_target=okapa_fuzz_targets
else
  [[ -f "$root/fuzz/${which}_fuzz.cc" ]] || { echo "fuzz.sh: no target '$which'" >&2; usage; }
  chosen=("$which")
  build_target="${which}_fuzz"
fi

cmake -S "$root" -B "$build" -DOKAPA_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" -j "$jobs" --target "$build_target"

# A disk flushes every rewritten file; memory does not.
files=$(mktemp -d /dev/shm/okapa-fuzz.XXXXXX 2>/dev/null || mktemp -d)
trap 'rm -rf "$files"' EXIT

# Runs one target; prints its summary line and answers libFuzzer's exit status.
run_target() {
  local name=$1
  local corpus="$build/corpus/$name" work="$build/work/$name"
  mkdir -p "$corpus" "$work"
  local log="$work/fuzz.log"
  local rc=0
  (cd "$work" && OKAPA_FUZZ_FILES="$files/$name" "$build/fuzz/${name}_fuzz" -max_total_time="$seconds" -rss_limit_mb=2048 \
    -timeout=30 -print_final_stats=1 -artifact_prefix="$work/" \
    "$corpus" "$root/fuzz/corpus/$name") >"$log" 2>&1 || rc=$?
  local done_line execs
  done_line=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -n 1 || true)
  execs=$(sed -n 's/^stat::number_of_executed_units:[[:space:]]*//p' "$log" | tail -n 1)
  if [[ $rc -ne 0 ]]; then
    # The sanitizer's or libFuzzer's report of the fault.
    grep -E -A40 '^==[0-9]+==ERROR|runtime error|^==[0-9]+== ERROR|SUMMARY:|Test unit written' \
      "$log" | head -n 80 >&2 || true
  fi
  local ran="${seconds} s"
  [[ $rc -eq 0 ]] || ran="stopped by a fault"
  echo "fuzz $name: $ran, ${execs:-?} executions, corpus $(ls "$corpus" | wc -l) found" \
    "+ $(ls "$root/fuzz/corpus/$name" | wc -l) seeds, exit $rc${done_line:+ [$done_line]}"
  return "$rc"
}

# Targets run side by side, one a core, each for its whole time; a target's lines are printed
# when it ends.
declare -A running=()
failed=()
finish_one() {
  local pid rc=0
  wait -n -p pid "${!running[@]}" || rc=$?
  local name=${running[$pid]}
  unset "running[$pid]"
  cat "$build/work/$name/summary"
  [[ $rc -eq 0 ]] || failed+=("$name")
}
for name in "${chosen[@]}"; do
  [[ ${#running[@]} -lt $jobs ]] || finish_one
  mkdir -p "$build/work/$name"
  run_target "$name" >"$build/work/$name/summary" 2>&1 &
  running[$!]=$name
done
while [[ ${#running[@]} -gt 0 ]]; do finish_one; done
if [[ ${#failed[@]} -gt 0 ]]; then
  echo "fuzz: faults in ${failed[*]} (inputs and logs under $build/work)" >&2
  exit 1
fi
