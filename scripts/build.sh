#!/usr/bin/env bash
# Configures and builds one target.
# Usage: scripts/build.sh linux|linux-asan|linux-tsan|windows|windows64 [build-root]
#   linux-asan: the Linux build with AddressSanitizer and UndefinedBehaviorSanitizer, halting
#              on the first finding
#   linux-tsan: the Linux build with ThreadSanitizer, halting on the first finding (its tests
#              read tests/tsan.supp)
#   windows:   the product, the 32-bit DLL (mingw-w64 i686)
#   windows64: the same Windows code for 64-bit Windows, whose tests run under a 64-bit Wine
set -euo pipefail
target=${1:?linux, windows or windows64}
root=$(cd "$(dirname "$0")/.." && pwd)
build_root=${2:-$root/build}
jobs=$(nproc 2>/dev/null || echo 2)
case "$target" in
  linux)   args=() ;;
  linux-asan) args=(-DCMAKE_BUILD_TYPE=Debug -DOKAPA_SANITIZE=address) ;;
  linux-tsan) args=(-DCMAKE_BUILD_TYPE=Debug -DOKAPA_SANITIZE=thread) ;;
  windows) args=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-i686.cmake") ;;
  windows64) args=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake") ;;
  *) echo "unknown target: $target" >&2; exit 2 ;;
esac
# The Windows builds' network tests run against the simulator server of the Linux build in
# the same build root, when it was built first.
case "$target" in
  windows*) args+=(-DOKAPA_SIM_PROGRAM="$build_root/linux/apps/okapa-sim/okapa-sim") ;;
esac
cmake -S "$root" -B "$build_root/$target" "${args[@]}" >/dev/null
cmake --build "$build_root/$target" -j "$jobs"
