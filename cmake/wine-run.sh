#!/usr/bin/env bash
# Runs one Windows test program under Wine, in the build's own prefix and the Big5 locale
# (ANSI code page 950), without the .NET and HTML engines Wine would offer to install.
set -u
build_dir=${OKAPA_WINE_BUILD_DIR:-$(pwd)}
export WINEPREFIX=${WINEPREFIX:-$build_dir/wineprefix}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-"mscoree,mshtml="}
export WINEARCH=win32
export LC_ALL=zh_TW.BIG5
export DISPLAY=
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot --init >/dev/null 2>&1
  wineserver -w
fi
exec wine "$@"
