#!/usr/bin/env bash
# wine_apply.sh PROGRAM.exe ARGS...: a Windows applier under Wine, each Unix
# path among the arguments given as its Z: path.
exe=$1
shift
args=()
for a in "$@"; do
  [[ $a != /* ]] || a="Z:${a//\//\\}"
  args+=("$a")
done
exec wine "$exe" "${args[@]}"
