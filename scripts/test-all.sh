#!/usr/bin/env bash
# Installs what is missing, builds every target and runs every test: the Linux build
# natively, the Windows code under Wine. Exits non-zero when anything fails.
#
# The product DLL is 32-bit. Its tests run under Wine's 32-bit loader, which needs a kernel
# that runs 32-bit programs; where the kernel has that switched off, the same Windows code
# is tested as a 64-bit build under a 64-bit Wine, and the 32-bit build is compiled and
# linked (DLL and test programs) but not run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_root=${OKAPA_BUILD_ROOT:-$root/build}
jobs=$(nproc 2>/dev/null || echo 2)

# Each part announces itself and, when the next begins, how long it took.
part_name="" part_start=$SECONDS
part() {
  [ -z "$part_name" ] || echo "-- $part_name: $((SECONDS - part_start)) s"
  part_name=$1 part_start=$SECONDS
  [ -z "$1" ] || echo "== $1"
}

part "Install what is missing"
"$root/scripts/install-deps.sh"

run_wine_tests() {  # build folder, wine arch
  export OKAPA_WINE_BUILD_DIR=$1 OKAPA_WINE_ARCH=$2
  "$root/cmake/wine-run.sh" --prepare
  local rc=0
  (cd "$1" && ctest --output-on-failure -j1 --timeout 900) || rc=$?
  "$root/cmake/wine-run.sh" --stop
  return "$rc"
}

part "Linux: build and test"
"$root/scripts/build.sh" linux "$build_root"
(cd "$build_root/linux" && ctest --output-on-failure -j "$jobs")

part "Linux: build and test with AddressSanitizer and UndefinedBehaviorSanitizer"
"$root/scripts/build.sh" linux-asan "$build_root"
(cd "$build_root/linux-asan" && ctest --output-on-failure -j "$jobs")

part "Linux: build and test with ThreadSanitizer"
"$root/scripts/build.sh" linux-tsan "$build_root"
(cd "$build_root/linux-tsan" && ctest --output-on-failure -j "$jobs")

part "Linux: fuzz the parsers of outside input"
"$root/scripts/fuzz.sh" all 30 "$build_root"

part "Windows 32-bit (the product): build"
"$root/scripts/build.sh" windows "$build_root"
# The 64-bit DLL's exports are checked by its ctest; the 32-bit one is checked here, where
# its tests may not run.
"$root/scripts/check-com-exports.sh" i686-w64-mingw32-objdump "$build_root/windows/src/apiOkapaAPd.dll"
if /usr/lib/wine/wine --version >/dev/null 2>&1; then
  part "Windows 32-bit: test under Wine"
  run_wine_tests "$build_root/windows" win32
else
  echo "== Windows 32-bit: this kernel runs no 32-bit programs; tested as 64-bit below"
fi

part "Windows 64-bit: build and test under Wine"
"$root/scripts/build.sh" windows64 "$build_root"
run_wine_tests "$build_root/windows64" win64
part ""
echo "== Every part passed in $SECONDS s"
