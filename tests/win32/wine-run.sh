#!/usr/bin/env bash
# Runs a Windows program under Wine in a build's own prefix, on the prefix's own X display.
#   wine-run.sh --setup          make and warm the prefix and start its Xvfb (once per run)
#   wine-run.sh --cleanup        stop what --setup started: the prefix's wineserver, its Xvfb
#   wine-run.sh --check-stopped  fail while a process of the prefix is still running
#   wine-run.sh PROG [ARGS]      run PROG, exit with its exit code
# The prefix is $VEMTRA_WINEPREFIX. A build's tests run through <build>/wine-run, which names
# wine/prefix in that build's folder whoever starts them: two build trees share nothing, so their
# tests can run at once. What belongs to the prefix sits beside it (prefix.*).
set -u
prefix=${VEMTRA_WINEPREFIX:-}
if [ -z "$prefix" ]; then
  echo "wine-run.sh: no prefix: run it as <build>/wine-run, or set VEMTRA_WINEPREFIX" >&2
  exit 2
fi
[[ $prefix == /* ]] || prefix=$PWD/$prefix
# Wine keeps its server's socket in a folder under TMPDIR, and a Wine started with another TMPDIR
# (a test's own temp folder) starts a second server for the same prefix, which no --cleanup
# reaches. The prefix's programs take their temp folder from the prefix, not from TMPDIR.
mkdir -p "$prefix.tmp"
export TMPDIR=$prefix.tmp
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
# "PID DISPLAY-NUMBER" of the Xvfb that belongs to this prefix.
xvfb_file=$prefix.xvfb
# Bumped when the prefix needs new settings: an older prefix is then made again.
ready_mark=$prefix/.vemtra-ready-gui

# True while PID runs (a zombie does not) with this prefix in its environment: this script starts
# the prefix's Xvfb with it, and the Wine processes of the prefix all have it. Builtins only: a
# program started from here would have it as well.
runs_for_prefix() {
  local stat entry
  read -r stat 2>/dev/null <"/proc/$1/stat" || return 1
  [[ $stat == *") Z "* ]] && return 1
  while IFS= read -r -d '' entry; do
    [ "$entry" = "WINEPREFIX=$prefix" ] && return 0
  done 2>/dev/null <"/proc/$1/environ"
  return 1
}

# "PID (NAME)" of every process that runs for the prefix, but this script's own.
prefix_processes() {
  local dir pid stat
  for dir in /proc/[0-9]*; do
    pid=${dir#/proc/}
    [ "$pid" = $$ ] || [ "$pid" = "$BASHPID" ] && continue
    runs_for_prefix "$pid" && read -r stat 2>/dev/null <"$dir/stat" && echo "${stat%%) *})"
  done
}

# True while PID is this prefix's running Xvfb: the PID may have been reused by another program
# since, another run's Xvfb among them, and an Xvfb that was killed lingers as a zombie until
# something reaps it.
is_running_xvfb() {
  local stat
  read -r stat 2>/dev/null <"/proc/$1/stat" || return 1
  [[ $stat == "$1 (Xvfb) "* ]] && runs_for_prefix "$1"
}

# Sets xvfb_pid and xvfb_display when the prefix's Xvfb is still running.
xvfb_alive() {
  xvfb_pid='' xvfb_display=''
  [ -f "$xvfb_file" ] && read -r xvfb_pid xvfb_display <"$xvfb_file" || return 1
  [ -n "$xvfb_display" ] && is_running_xvfb "$xvfb_pid"
}

start_xvfb() {
  local fd_file=$prefix.xvfb-display
  rm -f "$fd_file" "$xvfb_file"
  # Xvfb picks a free display and writes its number to fd 3 once it accepts clients. None of the
  # script's own output may reach it: it outlives this script, and CTest waits for its pipes.
  # The screen leaves room beside the centre, where the programs of parallel tests open their
  # windows: the UI driver moves a window there for a screenshot, uncovered.
  Xvfb -displayfd 3 -screen 0 2048x1536x24 -nolisten tcp \
    3>"$fd_file" </dev/null >"$prefix.xvfb-log" 2>&1 &
  local pid=$! try stat
  for try in $(seq 100); do
    if grep -qx '[0-9][0-9]*' "$fd_file" 2>/dev/null; then
      echo "$pid $(cat "$fd_file")" >"$xvfb_file"
      rm -f "$fd_file"
      xvfb_alive && return 0
    fi
    # Until it has exec'd, the started process is still a shell: only its end (or a zombie) ends the wait.
    stat=$(cat "/proc/$pid/stat" 2>/dev/null) || break
    [[ $stat == "$pid ("*") Z"* ]] && break
    sleep 0.1
  done
  echo "Xvfb did not start:"
  cat "$prefix.xvfb-log"
  kill "$pid" 2>/dev/null
  return 1
}

# Settings for GUI tests: no window manager waits, fonts for captions and frames, a temp folder.
prepare_for_gui() {
  wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f </dev/null >>"$prefix.log" 2>&1 || return 1
  local fonts=$prefix/drive_c/windows/Fonts
  mkdir -p "$fonts"
  # Debian ships these in fonts-wine; without it Wine still runs, with fallback fonts.
  if compgen -G '/usr/share/wine/fonts/*' >/dev/null; then
    cp /usr/share/wine/fonts/* "$fonts/" || return 1
  fi
  # A new prefix names a temp folder that does not exist yet, and GetTempPath hands it out. The
  # answers go through a file, not a pipe: a Wine service started meanwhile would keep a pipe open.
  local answer=$prefix.answer temp
  wine cmd /c echo %TEMP% </dev/null >"$answer" 2>/dev/null
  temp=$(tr -d '\r' <"$answer")
  winepath -u "$temp" </dev/null >"$answer" 2>/dev/null
  temp=$(tr -d '\r' <"$answer")
  rm -f "$answer"
  [ -n "$temp" ] && mkdir -p "$temp"
}

# The registry on disk holds what wineboot set up (the system's version, for one).
registry_saved() {
  grep -q '^\[Software\\\\Microsoft\\\\Windows NT\\\\CurrentVersion\]' "$prefix/system.reg" 2>/dev/null
}

unset DISPLAY
xvfb_alive && export DISPLAY=:$xvfb_display

case "${1:-}" in
  --setup)
    mkdir -p "$(dirname "$prefix")"
    if [ -z "${DISPLAY:-}" ]; then
      # Wine processes keep the display they were started with: none may outlive a dead Xvfb.
      wineserver -k </dev/null >/dev/null 2>&1
      start_xvfb || exit 1
      export DISPLAY=:$xvfb_display
    fi
    # A prefix is used once its registry is on disk: the wineserver keeps it in memory and
    # writes it out only now and then, so a server that dies early takes a new prefix's
    # registry with it, and the next one starts from a bare one.
    if [ ! -f "$ready_mark" ] || ! registry_saved; then
      wineserver -k </dev/null >/dev/null 2>&1
      rm -rf "$prefix"
      mkdir -p "$prefix"
      wineboot -i </dev/null >"$prefix.log" 2>&1 || { cat "$prefix.log"; exit 1; }
      for view in /reg:32 /reg:64; do
        wine reg delete 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' \
          /v Debugger /f $view </dev/null >>"$prefix.log" 2>&1
      done
      prepare_for_gui || { cat "$prefix.log"; exit 1; }
      # A server that ends in good order writes the registry out.
      wineserver -k </dev/null >/dev/null 2>&1
      wineserver -w </dev/null >/dev/null 2>&1
      registry_saved || { echo "the new prefix's registry was not saved"; cat "$prefix.log"; exit 1; }
      touch "$ready_mark"
    fi
    # Services started by the first Wine process inherit its output: give
    # them none, or a test runner reading that output waits for them.
    wineserver -p </dev/null >/dev/null 2>&1
    wine cmd /c exit </dev/null >/dev/null 2>&1
    echo "wine prefix ready: $prefix (display $DISPLAY)"
    ;;
  --cleanup)
    # What --setup started and nothing else: the prefix's wineserver, which takes every Wine
    # process of the prefix with it, and the Xvfb whose PID it recorded.
    wineserver -k </dev/null >/dev/null 2>&1
    wineserver -w </dev/null >/dev/null 2>&1
    if xvfb_alive; then
      kill "$xvfb_pid"
      for try in $(seq 50); do
        is_running_xvfb "$xvfb_pid" || break
        sleep 0.1
      done
      is_running_xvfb "$xvfb_pid" && kill -KILL "$xvfb_pid"
    fi
    rm -f "$xvfb_file"
    echo "wine prefix stopped: $prefix"
    ;;
  --check-stopped)
    left=$(prefix_processes)
    if [ -n "$left" ]; then
      echo "still running for $prefix:"
      echo "$left"
      exit 1
    fi
    echo "nothing runs for $prefix"
    ;;
  *)
    exec wine "$@"
    ;;
esac
