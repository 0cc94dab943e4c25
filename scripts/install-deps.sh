#!/usr/bin/env bash
# Installs the Debian packages both builds and their tests need, only those missing.
# Nothing is fetched from anywhere but the machine's Debian repositories.
# Usage: install-deps.sh [--linux]
#   --linux: only what the Linux library, its command-line client and the simulator need
#            (no Wine, no cross compilers, no sanitizer or fuzzing tools)
set -euo pipefail

linux=(cmake g++ make pkg-config ccache
       libpugixml-dev libcurl4-openssl-dev libssl-dev zlib1g-dev
       libgtest-dev googletest
       libasio-dev libsqlite3-dev)
need=("${linux[@]}" libbenchmark-dev
      g++-mingw-w64-i686 g++-mingw-w64-x86-64 mingw-w64-tools libz-mingw-w64-dev
      wine wine32:i386 wine64 libwine-dev
      clang libclang-rt-14-dev
      pybind11-dev python3-dev mypy python3-venv python3-pip python3-setuptools python3-wheel
      locales)
only_linux=0
case "${1:-}" in
  --linux) only_linux=1; need=("${linux[@]}") ;;
  "") ;;
  *) echo "usage: $0 [--linux]" >&2; exit 2 ;;
esac

sudo_cmd=()
if [ "$(id -u)" != 0 ]; then sudo_cmd=(sudo); fi

if [ "$only_linux" = 0 ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  "${sudo_cmd[@]}" dpkg --add-architecture i386
  updated=0
fi

missing=()
for p in "${need[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ] || [ "${updated:-1}" = 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  if [ ${#missing[@]} -gt 0 ]; then
    echo "installing: ${missing[*]}"
    "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  fi
fi

[ "$only_linux" = 1 ] && exit 0
# The Windows tests run under a Big5 locale so that the ANSI code page is 950.
if ! locale -a 2>/dev/null | grep -qi '^zh_TW\.big5$'; then
  if ! grep -q '^zh_TW.BIG5 BIG5' /etc/locale.gen 2>/dev/null; then
    echo 'zh_TW.BIG5 BIG5' | "${sudo_cmd[@]}" tee -a /etc/locale.gen >/dev/null
  fi
  "${sudo_cmd[@]}" locale-gen >/dev/null
fi

