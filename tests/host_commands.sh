#!/usr/bin/env bash
# Runs COMMAND while serving the Windows tests' requests for commands on the
# host: under Wine a test writes a shell command into FOLDER as NAME.cmd
# (made whole by a rename) and waits for what it asked for; this loop runs
# it and leaves NAME.done. Wine can start a host program itself, but Wine 10
# at times never runs it, leaving its start.exe waiting.
#   bash tests/host_commands.sh FOLDER COMMAND...
set -euo pipefail
folder="$1"
shift
rm -rf "$folder"
mkdir -p "$folder"
(
    shopt -s nullglob
    while :; do
        for request in "$folder"/*.cmd; do
            sh -c "$(cat "$request")" </dev/null >"${request%.cmd}.log" 2>&1 || true
            : >"${request%.cmd}.done"
            rm -f "$request"
        done
        sleep 0.05
    done
) &
server=$!
status=0
SHOWFLST_HOST_COMMANDS="$folder" "$@" || status=$?
kill "$server" 2>/dev/null || true
wait "$server" 2>/dev/null || true
exit "$status"
