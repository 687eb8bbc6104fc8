#!/usr/bin/env bash
# Sends one command to a running rack simulator's control channel and prints the answer.
#   bash scripts/sim-control.sh "inject 0 now 000101 02 53"
set -euo pipefail
host="${VASK_SIM_CONTROL_HOST:-127.0.0.1}"
port="${VASK_SIM_CONTROL_PORT:-4900}"
exec 3<>"/dev/tcp/$host/$port"
printf '%s\n' "$*" >&3
IFS= read -r -t 10 answer <&3 || true
exec 3>&-
echo "$answer"
case "$answer" in OK*) exit 0 ;; *) exit 1 ;; esac
