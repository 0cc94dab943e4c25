#!/usr/bin/env bash
# Configures and builds one target: linux (native) or windows (mingw-w64 i686).
# Usage: scripts/build.sh linux|windows [build-root]
set -euo pipefail
target=${1:?linux or windows}
root=$(cd "$(dirname "$0")/.." && pwd)
build_root=${2:-$root/build}
jobs=$(nproc 2>/dev/null || echo 2)
case "$target" in
  linux)   args=() ;;
  windows) args=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-i686.cmake") ;;
  *) echo "unknown target: $target" >&2; exit 2 ;;
esac
cmake -S "$root" -B "$build_root/$target" "${args[@]}" >/dev/null
cmake --build "$build_root/$target" -j "$jobs"
