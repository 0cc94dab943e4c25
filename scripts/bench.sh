#!/usr/bin/env bash
# Builds the benchmarks in release mode in a build folder of their own, runs them all and
# prints one table: each figure, its floor from the same run, their ratio and the goal.
# Usage: scripts/bench.sh [build-root] [benchmark arguments...]
# Without benchmark arguments every benchmark runs three times and the table shows the least
# disturbed run: on a shared machine other load only ever adds time.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_root=${1:-$root/build}
shift || true
dir=$build_root/bench
cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DOKAPA_BENCH=ON >/dev/null
cmake --build "$dir" -j "${OKAPA_BUILD_JOBS:-2}" --target okapa_bench >/dev/null
cd "$dir/bench"
echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //')"
if [ $# -eq 0 ]; then set -- --benchmark_repetitions=3; fi
exec ./okapa_bench --benchmark_color=false "$@"
