#!/usr/bin/env bash
# Runs one Windows program under Wine, in the build's own prefix and the Big5 locale (ANSI
# code page 950), without the .NET and HTML engines Wine would offer to install.
# OKAPA_WINE_BUILD_DIR: the build folder (the prefix lives in it).
# OKAPA_WINE_ARCH: win32 or win64, the kind of program to run.
# --prepare makes the prefix and starts a server, with Wine's own services, that stays up
# until --stop. Every test program then attaches to the same server instead of racing one
# that is shutting down after the previous program (a start in that moment fails without a
# word), and the services hold no test's output open (the test runner waits for it).
set -eu
build_dir=${OKAPA_WINE_BUILD_DIR:-$(pwd)}
arch=${OKAPA_WINE_ARCH:-win32}
export WINEPREFIX=${WINEPREFIX:-$build_dir/wineprefix}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-"mscoree,mshtml="}
export WINEARCH=$arch
export LC_ALL=zh_TW.BIG5
export DISPLAY=
if [ "$arch" = win64 ]; then
  export WINELOADER=/usr/lib/wine/wine64
  export WINESERVER=/usr/lib/wine/wineserver64
else
  export WINELOADER=/usr/lib/wine/wine
  export WINESERVER=/usr/lib/wine/wineserver32
fi
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  # Made once; a concurrent first start waits for the one that makes it.
  mkdir -p "$build_dir"
  (
    flock 9
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      "$WINELOADER" wineboot --init >/dev/null 2>&1 || true
      "$WINESERVER" -w
    fi
  ) 9>"$build_dir/.wineprefix.lock"
fi
case "${1:-}" in
  --prepare)
    "$WINESERVER" -p || true
    "$WINELOADER" wineboot >/dev/null 2>&1 </dev/null || true
    exit 0 ;;
  --stop) "$WINESERVER" -k || true; exit 0 ;;
esac
exec "$WINELOADER" "$@"
