#!/usr/bin/env bash
# Installs what is missing, builds the Linux library and the command-line client, and runs the
# client's guided tour against the embedded broker simulator. Exits with the tour's status
# (0: every call answered as expected).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_root=${OKAPA_BUILD_ROOT:-$root/build}
jobs=$(nproc 2>/dev/null || echo 2)

"$root/scripts/install-deps.sh" --linux
# Only what the tour runs: the test programs are left to scripts/test-all.sh.
cmake -S "$root" -B "$build_root/linux" >/dev/null
cmake --build "$build_root/linux" -j "$jobs" --target okapa
exec "$build_root/linux/apps/okapa/okapa" tour
