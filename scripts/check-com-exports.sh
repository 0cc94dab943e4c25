#!/usr/bin/env bash
# Fails unless the export table of a Windows DLL lists the four COM entry points with their
# plain names (a 32-bit build would decorate them without the .def file).
# Usage: check-com-exports.sh <objdump> <dll>
set -euo pipefail
objdump=$1
dll=$2
table=$("$objdump" -p "$dll")
status=0
for name in DllGetClassObject DllCanUnloadNow DllRegisterServer DllUnregisterServer; do
  if ! grep -Eq "^[[:space:]]*\[[[:space:]]*[0-9]+\].*[[:space:]]${name}\$" <<<"$table"; then
    echo "$dll: $name is not exported by that name" >&2
    status=1
  fi
done
[ "$status" = 0 ] && echo "$dll: the four COM entry points are exported"
exit "$status"
