#!/usr/bin/env bash
# Builds the fuzz targets with clang (Linux) and runs each from its seed corpus for a bounded
# time. Usage: scripts/fuzz.sh [build-root] [seconds per target, default 30]
# Exits non-zero when a target finds a crash, a leak or undefined behaviour.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_root=${1:-$root/build}
seconds=${2:-30}
build="$build_root/fuzz"
jobs=$(nproc 2>/dev/null || echo 2)

cmake -S "$root" -B "$build" -DOKAPA_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" -j "$jobs" --target push_parser_fuzz

# The seed corpus stays as it is in the tree: new inputs go to a scratch folder.
work="$build/corpus-push"
mkdir -p "$work"
"$build/fuzz/push_parser_fuzz" -max_total_time="$seconds" -rss_limit_mb=2048 \
  -artifact_prefix="$build/" "$work" "$root/fuzz/corpus/push"
