#!/usr/bin/env bash
# Fails when a shipped applier is larger than its budget: every self-applying
# patch carries one, so its size is paid on every download.
#   check-size.sh PROGRAM LIMIT_KIB
set -eu
size=$(stat -c %s "$1")
limit=$(($2 * 1024))
echo "$(basename "$1"): $size bytes ($((size / 1024)) KiB), budget $2 KiB"
[ "$size" -le "$limit" ] || { echo "$(basename "$1") is $((size - limit)) bytes over its budget"; exit 1; }
