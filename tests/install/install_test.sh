#!/usr/bin/env bash
# Installs the build into a scratch prefix, then builds the consumer program against it twice,
# through the CMake package and through pkg-config, and runs each: the demo user logs in to
# the embedded simulator, and the logs show the certificate plug-in loaded from the installed
# CADLL folder; cpack packs the same files. Usage: install_test.sh BUILD_DIR SOURCE_DIR SCRATCH_DIR
set -euo pipefail
build=$1 source=$2 scratch=$3
prefix=$scratch/prefix
rm -rf "$scratch"
mkdir -p "$scratch"

cmake --install "$build" --prefix "$prefix" >/dev/null
for f in include/zamotrade/zamotrade.h include/zamotrade/trade_app.h bin/okapa \
         lib/libapiOkapaAPd.so lib/CADLL/okapa_ca_scripted.dll lib/CADLL/okapa_ca_signer.dll \
         lib/pkgconfig/okapa.pc lib/cmake/Okapa/OkapaConfig.cmake share/doc/okapa/README.md \
         bin/okapa-sim lib/systemd/system/okapa-sim.service; do
  [ -e "$prefix/$f" ] || { echo "not installed: $f"; exit 1; }
done
"$prefix/bin/okapa-sim" --help | grep -q "^usage: okapa-sim" || { echo "okapa-sim does not run"; exit 1; }
if [ -e "$prefix/lib/CADLL/okapa_ca_scripted_refusing.dll" ]; then
  echo "the refusing test double was installed"; exit 1
fi

run_consumer() {  # program, log folder
  mkdir -p "$2"
  "$1" "$2"
  if grep -rq "GetCAObject() .* Fail" "$2"; then
    echo "$1: a certificate plug-in failed to load:"; grep -rh "GetCAObject()" "$2"; exit 1
  fi
  # The check above means something only where the library wrote its logs.
  [ -n "$(find "$2" -type f -size +0)" ] || { echo "$1: no log written in $2"; exit 1; }
}

echo "-- find_package(Okapa CONFIG)"
cmake -S "$source/consumer" -B "$scratch/by-cmake" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$scratch/by-cmake" >/dev/null
run_consumer "$scratch/by-cmake/consumer" "$scratch/logs-cmake"

echo "-- pkg-config okapa"
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
libdir=$(pkg-config --variable=libdir okapa)
# shellcheck disable=SC2046
c++ -std=c++17 -o "$scratch/consumer-pc" "$source/consumer/main.cc" \
  $(pkg-config --cflags --libs okapa) -Wl,-rpath,"$libdir"
run_consumer "$scratch/consumer-pc" "$scratch/logs-pc"

echo "-- the installed okapa command"
"$prefix/bin/okapa" tour >/dev/null
echo "-- the Debian package"
cpack --config "$build/CPackConfig.cmake" -B "$scratch/package" >/dev/null
deb=$(ls "$scratch"/package/okapa_*.deb)
listing=$(dpkg-deb -c "$deb" | awk '{print $6}')
for f in ./usr/lib/libapiOkapaAPd.so ./usr/lib/CADLL/okapa_ca_scripted.dll ./usr/bin/okapa \
         ./usr/include/zamotrade/zamotrade.h ./usr/lib/pkgconfig/okapa.pc \
         ./usr/lib/cmake/Okapa/OkapaConfig.cmake; do
  grep -qx -- "$f" <<<"$listing" || { echo "not in the package: $f"; exit 1; }
done
echo "installed and used"
