#!/usr/bin/env bash
# Names in every language: versions whose files and folders are named in German, Russian, Japanese,
# Greek and emoji, patched by vemtra-make (a container with its names in UTF-8) and applied by
# vemtra-apply to an install folder named so too, as a separate container and as a self-applying
# patch in a folder of such a name; the result is the new version, the old files in the backup
# folder (named so as well); under Wine also by a registry key and value named so, and the GUI applier
# vemtra.exe as a self-applying patch, driven by the UI driver, given the install folder on its
# command line and finding it by the registry. Natively, or under Wine with the system's code page
# 1252 and then 932:
# a Wine process takes its ANSI code page from its locale (LC_ALL; the Japanese one is made for the
# run with localedef, as Wine names files by the locale's character set too). Where the Windows
# vemtra-make is given, it writes the same bytes as the native one under both.
#   names_round_trip.sh MAKE APPLY [WINE_RUN GUI_APPLY DRIVER [WINDOWS_MAKE]]
set -euo pipefail
make=$(realpath "$1") apply=$(realpath "$2") wine_run=${3:+$(realpath "$3")}
gui=${4:+$(realpath "$4")} driver=${5:+$(realpath "$5")} win_make=${6:+$(realpath "$6")}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "names_round_trip: $*"; exit 1; }
# Central European time with its summer rule, spelt out, for both builders' file times.
export TZ=CET-1CEST,M3.5.0,M10.5.0/3
dos() { local path=${1//\//\\}; echo "Z:$path"; }
path() { if [ -n "$wine_run" ]; then dos "$1"; else echo "$1"; fi; }
# run PROGRAM ARGS...: natively, or under Wine in the locale of the code page tried, with a temp
# folder of this run's own (the prefix's is shared with the tests that run beside this one), set in
# the Windows process through cmd; no argument holds a space or a quote.
temp=$work/temp
mkdir -p "$temp"
run() {
  if [ -z "$wine_run" ]; then
    TMPDIR=$temp "$@"
  else
    env "${locale[@]}" "$wine_run" cmd /c "set TEMP=$(dos "$temp")&& set TMP=$(dos "$temp")&& $(dos "$1") ${*:2}"
  fi
}

# put VERSION NAME TEXT: a file of the version, dated.
put() {
  mkdir -p "$(dirname "$work/$1/$2")"
  printf '%s\n' "$3" >"$work/$1/$2"
  touch -d "2021-06-0${1#v} 12:00:00" "$work/$1/$2"
}
backup=Sicherung-Ä
# A registry key and value of such names too (the run's own key: tests beside this one use others).
key="Software\\Vemtra Tests\\Ünïcode-$$-Ключ" value="Ort-Ä-場所"
for v in v1 v2; do
  put $v "Übersicht/Änderungen.txt" "Änderungen in $v: $(seq 1 200 | tr '\n' ' ')"
  put $v "Справка/Руководство.txt" "Руководство $v"
  put $v "ヘルプ/はじめに.txt" "はじめに: the same in both"
  put $v "Ελληνικά/Οδηγός χρήσης.txt" "Οδηγός $v $(seq 1 300 | tr '\n' ' ')"
  put $v "😀 Emoji/🎉.txt" "party $v"
  put $v "Straße.txt" "ß is no SS, in $v"
  put $v "plain.txt" "ASCII"
done
touch -d "2021-06-01 12:00:00" "$work/v2/ヘルプ/はじめに.txt" "$work/v2/plain.txt"
put v2 "ヘルプ/新しい機能/説明.txt" "only in the new version"

TMPDIR=$temp "$make" -q --backup-folder "$backup" "$work/v1" "$work/v2" -o "$work/names.vpt"
TMPDIR=$temp "$make" -q --backup-folder "$backup" --registry "$key" "$value" "$work/v1" "$work/v2" \
  -o "$work/registry.vpt"
"$make" inspect "$work/names.vpt" >"$work/listed"
grep -qx 'names: UTF-8' "$work/listed" && grep -qF 'patched "Ελληνικά\Οδηγός χρήσης.txt"' "$work/listed" &&
  grep -qF "backup folder: \"$backup\"" "$work/listed" || { cat "$work/listed"; fail "the names as listed"; }

check() {  # check FOLDER OUTPUT WHAT
  # The console applier's output, or the UI driver's transcript of the GUI's list.
  grep -Eq '^(line )?Ok, patch applied successfully.' <(tr -d '\r' <"$2") || { cat "$2"; fail "$3: not applied"; }
  [ -z "$(ls -A "$temp")" ] || { ls "$temp"; fail "$3: temp files left"; }
  diff -r -x "$backup" "$1" "$work/v2" || fail "$3: $1 differs from the new version"
  for name in "Übersicht/Änderungen.txt" "Ελληνικά/Οδηγός χρήσης.txt" "😀 Emoji/🎉.txt"; do
    cmp "$1/$backup/$name" "$work/v1/$name" || fail "$3: no backup of $name"
  done
}
# apply WHAT: the separate container, then the self-applying patch, each on a copy of the old version
# in an install folder of such names.
apply() {
  local what=$1 target="$work/$1/Programme-Ü/ソフト-Ελ-😀" self="$work/$1/Загрузки/update.exe"
  mkdir -p "$target" "$(dirname "$self")"
  cp -r "$work/v1/." "$target"
  run "$apply" "$(path "$work/names.vpt")" "$(path "$target")" >"$work/out" 2>&1 </dev/null ||
    { cat "$work/out"; fail "$what: the apply failed"; }
  check "$target" "$work/out" "$what"
  rm -rf "$target" && mkdir -p "$target" && cp -r "$work/v1/." "$target"
  cat "$apply" "$work/names.vpt" >"$self" && chmod +x "$self"
  run "$self" "$(path "$target")" >"$work/out" 2>&1 </dev/null ||
    { cat "$work/out"; fail "$what: the self-applying patch failed"; }
  check "$target" "$work/out" "$what, self-applying"
}

# gui PATCH TARGET WHAT: the GUI applier's self-applying PATCH started by the UI driver with TARGET on
# its command line; its list says the patch is applied, and the window is closed.
gui() {
  local script=$work/gui-script
  {
    echo "env TMP=$(dos "$temp")"
    echo "env TEMP=$(dos "$temp")"
    echo "start \"$(dos "$1")\" \"$(dos "$2")\""
    echo "window"
    echo "wait-line Ok, patch applied successfully."
    echo "close"
    echo "wait-exit"
  } >"$script"
  env "${locale[@]}" "$wine_run" "$driver" <"$script" >"$work/out" 2>&1 || { cat "$work/out"; fail "$3: the GUI run failed"; }
  grep -qx 'exit 0' <(tr -d '\r' <"$work/out") || { cat "$work/out"; fail "$3: the GUI applier's exit code"; }
}
# by_gui WHAT: the GUI applier's self-applying patch in a folder of such a name, given the install
# folder, then one that finds it by the registry.
by_gui() {
  local what=$1 target="$work/$1/gui/Programme-Ü/ソフト-Ελ-😀" self="$work/$1/gui/Загрузки/update.exe"
  mkdir -p "$target" "$(dirname "$self")" && cp -r "$work/v1/." "$target"
  cat "$gui" "$work/names.vpt" >"$self"
  gui "$self" "$target" "$what, vemtra.exe"
  check "$target" "$work/out" "$what, vemtra.exe"
  rm -rf "$target" && mkdir -p "$target" && cp -r "$work/v1/." "$target"
  cat "$gui" "$work/registry.vpt" >"$self"
  env "${locale[@]}" "$wine_run" reg add "HKLM\\$key" /v "$value" /d "$(dos "$target")" /f </dev/null >/dev/null 2>&1 ||
    fail "$what: the registry value not written"
  gui "$self" "$work/nowhere" "$what, vemtra.exe by the registry"
  env "${locale[@]}" "$wine_run" reg delete "HKLM\\$key" /f </dev/null >/dev/null 2>&1 || true
  check "$target" "$work/out" "$what, vemtra.exe by the registry"
}

# by_registry WHAT: a patch whose registry key and value are named so finds the install folder,
# named so, in the registry (its 32-bit view, which the appliers read first).
by_registry() {
  local what=$1 target="$work/$1/registry/Programme-Ü/ソフト-Ελ-😀"
  mkdir -p "$target" && cp -r "$work/v1/." "$target"
  env "${locale[@]}" "$wine_run" reg add "HKLM\\$key" /v "$value" /d "$(dos "$target")" /f </dev/null >/dev/null 2>&1 ||
    fail "$what: the registry value not written"
  run "$apply" "$(path "$work/registry.vpt")" "$(path "$work/nowhere")" >"$work/out" 2>&1 </dev/null ||
    { cat "$work/out"; fail "$what: the apply by the registry failed"; }
  env "${locale[@]}" "$wine_run" reg delete "HKLM\\$key" /f </dev/null >/dev/null 2>&1 || true
  check "$target" "$work/out" "$what, by the registry"
}

if [ -z "$wine_run" ]; then
  apply native
  echo "names in every language applied natively"
  exit 0
fi
mkdir -p "$work/locales"
localedef -i ja_JP -f UTF-8 "$work/locales/ja_JP.UTF-8" >/dev/null 2>&1 ||
  [ -d "$work/locales/ja_JP.UTF-8" ] || fail "no Japanese locale made"
for page in 1252 932; do
  locale=(LC_ALL=C.UTF-8)
  [ "$page" = 1252 ] || locale=(LOCPATH="$work/locales" LC_ALL=ja_JP.UTF-8)
  apply "cp$page"
  by_registry "cp$page"
  by_gui "cp$page"
  if [ -n "$win_make" ]; then
    run "$win_make" -q --backup-folder "$backup" "$(dos "$work/v1")" "$(dos "$work/v2")" \
      -o "$(dos "$work/names-$page.vpt")" </dev/null || fail "code page $page: the Windows vemtra-make failed"
    cmp "$work/names.vpt" "$work/names-$page.vpt" ||
      fail "code page $page: the Windows vemtra-make wrote other bytes than the native one"
  fi
done
echo "names in every language applied under Wine by vemtra-apply.exe and vemtra.exe with the code pages 1252 and 932${win_make:+, the same bytes from the Windows vemtra-make}"
