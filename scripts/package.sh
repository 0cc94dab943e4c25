#!/usr/bin/env bash
# Makes the Debian package of the Linux build: builds only what it installs (no test or
# benchmark) in build/linux, configuring it first if needed, and packs it into
# build/package/okapa_<version>_<arch>.deb.
# Usage: scripts/package.sh [build-root]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_root=${1:-$root/build}
jobs=$(nproc 2>/dev/null || echo 2)
[ -f "$build_root/linux/CMakeCache.txt" ] || cmake -S "$root" -B "$build_root/linux" >/dev/null
cmake --build "$build_root/linux" -j "$jobs" --target okapa_install_parts
cpack --config "$build_root/linux/CPackConfig.cmake" -B "$build_root/package"
ls "$build_root"/package/okapa_*.deb
