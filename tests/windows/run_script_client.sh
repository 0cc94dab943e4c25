#!/usr/bin/env bash
# Registers the DLL, runs a script client under the system's cscript, and unregisters the
# DLL again; fails when any step fails.
# Usage: run_script_client.sh <wine-run.sh> <dll> <script>
set -euo pipefail
run=$1
dll=$2
script=$3
# Wine sees the root of the file system as drive Z:.
windows_path() { printf 'Z:%s' "${1//\//\\}"; }
"$run" regsvr32.exe /s "$(windows_path "$dll")"
status=0
"$run" cscript.exe //nologo "$(windows_path "$script")" || status=$?
"$run" regsvr32.exe /s /u "$(windows_path "$dll")" || status=1
exit "$status"
