#!/usr/bin/env bash
# Runs a Windows program under Wine in this run's own prefix.
#   wine-run.sh --setup     make and warm the prefix (once per run)
#   wine-run.sh --cleanup   stop the prefix's wineserver
#   wine-run.sh PROG [ARGS] run PROG, exit with its exit code
# The prefix is $VEMTRA_WINEPREFIX, or a folder next to this build's tests.
set -u
prefix=${VEMTRA_WINEPREFIX:-${TMPDIR:-/tmp}/vemtra-wine-$(id -u)}
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
# Keep Wine from opening windows or asking anything during a headless run.
unset DISPLAY

case "${1:-}" in
  --setup)
    if [ ! -f "$prefix/.vemtra-ready" ]; then
      rm -rf "$prefix"
      mkdir -p "$prefix"
      wineboot -i </dev/null >"$prefix.log" 2>&1 || { cat "$prefix.log"; exit 1; }
      for view in /reg:32 /reg:64; do
        wine reg delete 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' \
          /v Debugger /f $view </dev/null >>"$prefix.log" 2>&1
      done
      touch "$prefix/.vemtra-ready"
    fi
    # Services started by the first Wine process inherit its output: give
    # them none, or a test runner reading that output waits for them.
    wineserver -p </dev/null >/dev/null 2>&1
    wine cmd /c exit </dev/null >/dev/null 2>&1
    echo "wine prefix ready: $prefix"
    ;;
  --cleanup)
    wineserver -k </dev/null >/dev/null 2>&1
    echo "wine prefix stopped: $prefix"
    ;;
  *)
    exec wine "$@"
    ;;
esac
