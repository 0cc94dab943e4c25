#!/usr/bin/env bash
# Registers the DLL, runs a script client under the system's cscript, and unregisters the
# DLL again; fails when any step fails. The script must end by printing "all checks passed":
# the script host exits with 0 also when a script stops at a run-time error.
# Usage: run_script_client.sh <wine-run.sh> <dll> <script>
set -euo pipefail
run=$1
dll=$2
script=$3
# Wine sees the root of the file system as drive Z:.
windows_path() { printf 'Z:%s' "${1//\//\\}"; }
"$run" regsvr32.exe /s "$(windows_path "$dll")"
status=0
output=$("$run" cscript.exe //nologo "$(windows_path "$script")" 2>&1) || status=$?
printf '%s\n' "$output"
if [ "$status" -eq 0 ] && ! printf '%s\n' "$output" | tr -d '\r' | grep -qx 'all checks passed'; then
  echo "the script stopped before its end" >&2
  status=1
fi
"$run" regsvr32.exe /s /u "$(windows_path "$dll")" || status=1
exit "$status"
