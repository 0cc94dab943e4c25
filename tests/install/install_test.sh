#!/usr/bin/env bash
# Installs the build into a scratch prefix, then builds the consumer program against it twice,
# through the CMake package and through pkg-config, and runs each: the demo user logs in to
# the embedded simulator, and the logs show the certificate plug-in loaded from the installed
# CADLL folder. The Python package, when built, is imported from the prefix and trades there.
# cpack then packs the same files; the package is unpacked into a scratch root and used the
# same way. Usage: install_test.sh BUILD_DIR SOURCE_DIR SCRATCH_DIR [PYTHON]
set -euo pipefail
build=$1 source=$2 scratch=$3 python=${4:-}
prefix=$scratch/prefix
rm -rf "$scratch"
mkdir -p "$scratch"
export OKAPA_HOME=$scratch/okapa-home

cmake --install "$build" --prefix "$prefix" >/dev/null
for f in include/zamotrade/zamotrade.h include/zamotrade/trade_app.h bin/okapa \
         lib/okapa/libapiOkapaAPd.so lib/okapa/libapiOkapaAPd.so.1 \
         lib/okapa/CADLL/okapa_ca_scripted.dll lib/okapa/CADLL/okapa_ca_signer.dll \
         lib/pkgconfig/okapa.pc lib/cmake/Okapa/OkapaConfig.cmake share/doc/okapa/README.md \
         share/doc/okapa/copyright bin/okapa-sim lib/systemd/system/okapa-sim.service; do
  [ -e "$prefix/$f" ] || { echo "not installed: $f"; exit 1; }
done
soname=$(objdump -p "$prefix/lib/okapa/libapiOkapaAPd.so" | awk '$1 == "SONAME" {print $2}')
[ "$soname" = libapiOkapaAPd.so.1 ] || { echo "the library's SONAME is '$soname'"; exit 1; }
"$prefix/bin/okapa-sim" --help | grep -q "^usage: okapa-sim" || { echo "okapa-sim does not run"; exit 1; }
unit_runs() {  # unit file, program
  grep -q "^ExecStart=$2 " "$1" || { echo "$1 does not start $2:"; grep ExecStart "$1"; exit 1; }
}
unit_runs "$prefix/lib/systemd/system/okapa-sim.service" "$prefix/bin/okapa-sim"
if [ -e "$prefix/lib/okapa/CADLL/okapa_ca_scripted_refusing.dll" ]; then
  echo "the refusing test double was installed"; exit 1
fi

# Every relative link of the installed manual (outside code) leads to an installed file.
check_doc_links() {  # doc folder
  local broken=0 doc target
  while IFS= read -r doc; do
    while IFS= read -r target; do
      target=${target%%#*}
      [ -z "$target" ] && continue
      [ -e "$(dirname "$doc")/$target" ] || { echo "$doc: broken link $target"; broken=1; }
    done < <(sed 's/`[^`]*`//g' "$doc" | grep -o '](\([^)]*\))' | sed 's/^](//; s/)$//' |
             grep -v '^[a-z]*:' || true)
  done < <(find "$1" -name '*.md')
  return $broken
}
check_doc_links "$prefix/share/doc/okapa"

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

echo "-- pkg-config okapa (its flags alone find the library when the program runs)"
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
# shellcheck disable=SC2046
c++ -std=c++17 -o "$scratch/consumer-pc" "$source/consumer/main.cc" $(pkg-config --cflags --libs okapa)
run_consumer "$scratch/consumer-pc" "$scratch/logs-pc"

echo "-- the installed okapa command"
"$prefix/bin/okapa" tour >/dev/null

python_check() {  # python, root the package is imported from, its Python folder
  echo "-- $1: import okapa from $3"
  PYTHONPATH=$3 PYTHONDONTWRITEBYTECODE=1 "$1" "$source/python_check.py" "$2"
}
# The interpreters that must import the package: the build's, and Debian's own.
pythons=()
if [ -n "$python" ]; then
  pythons=("$python")
  if [ -x /usr/bin/python3 ] && [ "$(realpath /usr/bin/python3)" != "$(realpath "$(command -v "$python")")" ]; then
    pythons+=(/usr/bin/python3)
  fi
fi
for py in "${pythons[@]}"; do
  python_check "$py" "$prefix" "$prefix/lib/python3/dist-packages"
done

# pip from the source tree, offline, into a venv of Debian's Python, taking this build's parts.
debian_python=/usr/bin/python3
if [ -n "$python" ] && [ -x "$debian_python" ]; then
  suffix() { "$1" -c 'import sysconfig; print(sysconfig.get_config_var("EXT_SUFFIX"))'; }
  if [ "$(suffix "$python")" = "$(suffix "$debian_python")" ]; then
    echo "-- pip install --no-build-isolation --no-index (a venv of $debian_python)"
    "$debian_python" -m venv --system-site-packages "$scratch/venv"
    OKAPA_BUILD_DIR=$build "$scratch/venv/bin/pip" install -q --no-build-isolation --no-index \
      "$source/../.." >"$scratch/pip.log" 2>&1 || { cat "$scratch/pip.log"; exit 1; }
    python_check "$scratch/venv/bin/python" "$scratch/venv" ""
  else
    echo "-- pip install: skipped (the build's module is not for $debian_python)"
  fi
fi

echo "-- the Debian package"
cpack --config "$build/CPackConfig.cmake" -B "$scratch/package" >/dev/null
deb=$(ls "$scratch"/package/okapa_*.deb)
listing=$(dpkg-deb -c "$deb" | awk '{print $6}')
for f in ./usr/lib/okapa/libapiOkapaAPd.so.1 ./usr/lib/okapa/CADLL/okapa_ca_scripted.dll \
         ./usr/bin/okapa ./usr/include/zamotrade/zamotrade.h ./usr/lib/pkgconfig/okapa.pc \
         ./usr/lib/cmake/Okapa/OkapaConfig.cmake ./usr/share/doc/okapa/copyright \
         ./usr/share/doc/okapa/README.md ./etc/ld.so.conf.d/okapa.conf; do
  grep -qx -- "$f" <<<"$listing" || { echo "not in the package: $f"; exit 1; }
done
if grep -q '^\./usr/lib/CADLL' <<<"$listing"; then echo "the package has /usr/lib/CADLL"; exit 1; fi
dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./conffiles | grep -qx /etc/ld.so.conf.d/okapa.conf ||
  { echo "the loader's entry is not a conffile"; exit 1; }
root=$scratch/deb-root
dpkg -x "$deb" "$root"
grep -qx /usr/lib/okapa "$root/etc/ld.so.conf.d/okapa.conf" || { echo "wrong loader entry"; exit 1; }
check_doc_links "$root/usr/share/doc/okapa"
unit_runs "$root/usr/lib/systemd/system/okapa-sim.service" /usr/bin/okapa-sim
"$root/usr/bin/okapa" tour >/dev/null
if [ -n "$python" ]; then
  grep -qx ./usr/lib/python3/dist-packages/okapa/__init__.py <<<"$listing" ||
    { echo "the Python package is not in the package"; exit 1; }
fi
for py in "${pythons[@]}"; do
  python_check "$py" "$root" "$root/usr/lib/python3/dist-packages"
done
echo "installed and used"
