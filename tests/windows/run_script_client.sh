#!/usr/bin/env bash
# Registers the DLL, runs a script client under the system's cscript, and unregisters the
# DLL again; fails when any step fails. The script must end by printing "all checks passed":
# the script host exits with 0 also when a script stops at a run-time error.
# Given an okapa-sim program (a Linux program), the script runs against that server on
# loopback: the server is started first and the script gets its channel text as argument.
# Usage: run_script_client.sh <wine-run.sh> <dll> <script> [<okapa-sim>]
set -euo pipefail
run=$1
dll=$2
script=$3
server=${4:-}
# Wine sees the root of the file system as drive Z:.
windows_path() { printf 'Z:%s' "${1//\//\\}"; }

channel=()
if [ -n "$server" ]; then
  folder=$(mktemp -d)
  mkfifo "$folder/out"
  "$server" --listen 127.0.0.1:0 >"$folder/out" 2>"$folder/log" &
  server_pid=$!
  trap 'kill -TERM "$server_pid" 2>/dev/null; wait "$server_pid" 2>/dev/null; rm -rf "$folder"' EXIT
  exec 3<"$folder/out"
  first=""
  read -r -t 30 first <&3 || true
  if [[ ! "$first" =~ ^listening\ on\ ([^ ]+):([0-9]+)\ web ]]; then
    echo "the server did not start: [$first]" >&2
    cat "$folder/log" >&2
    exit 1
  fi
  channel=("tcp://${BASH_REMATCH[1]}:${BASH_REMATCH[2]}")
fi

"$run" regsvr32.exe /s "$(windows_path "$dll")"
status=0
output=$("$run" cscript.exe //nologo "$(windows_path "$script")" "${channel[@]}" 2>&1) || status=$?
printf '%s\n' "$output"
if [ "$status" -eq 0 ] && ! printf '%s\n' "$output" | tr -d '\r' | grep -qx 'all checks passed'; then
  echo "the script stopped before its end" >&2
  status=1
fi
"$run" regsvr32.exe /s /u "$(windows_path "$dll")" || status=1
exit "$status"
