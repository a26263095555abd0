#!/usr/bin/env bash
# The GUI applier end to end under Wine: a self-applying patch made by the
# native vemtra-make with vemtra.exe as its stub, driven through the UI
# driver. Each scenario compares what the user sees (the driver's transcript:
# boxes, list lines, control states, exit code) with the expected one exactly,
# and then checks the files on disk.
#   gui_test.sh SCENARIO ARCH DRIVER VEMTRA_EXE VEMTRA_MAKE WINE_RUN SAMPLES ARTIFACTS READER
# READER is vemtra-resource-reader.exe (tests/win32/resource_reader.cpp).
set -euo pipefail
scenario=$1 arch=$2 driver=$3 applier=$4 make=$5 wine_run=$6 samples=$7 artifacts=$8 reader=$9
work=$(mktemp -d "${TMPDIR:-/tmp}/gui-$scenario.XXXXXX")
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
fail() {
  echo "gui_test $scenario: $*"
  exit 1
}
# Wine maps drive Z: to the Unix root.
win() { printf 'Z:%s' "${1//\//\\}"; }

mkdir -p "$work/temp"
printf 'Demo Software 2.0\nfrom version 1.0\n' >"$work/notes.txt"
# patch OUTPUT [vemtra-make options]: the demo samples' patch, self-applying
# when OUTPUT ends with .exe.
patch() {
  local out=$1 stub=()
  shift
  [[ $out == *.exe ]] && stub=(--stub "$applier")
  "$make" -q "${stub[@]}" --creator-text "$work/notes.txt" "$@" "$samples/v1" "$samples/v2" -o "$out"
}
installed() {  # a copy of version 1 at $1
  cp -r "$samples/v1" "$1"
}

# names_targets_script FOLDER FILE SCREENSHOT: the driver's script for the names scenarios:
# update.exe applied to FOLDER in line/ (given on the command line, the window's screenshot
# taken), in search/ (found by the search), in browse/ (by Browse, opening its FILE) and, by
# registry.exe, in registry/.
names_targets_script() {
  local folder=$1 opened=$2 shot=$3
  cat <<EOF
start "$(win "$work/update.exe")" "$(win "$work/line/$folder")"
window
wait-line Ok, patch applied successfully.
text target
lines
screenshot $(win "$artifacts/$shot")
close
wait-exit
cd $(win "$work/search")
start "$(win "$work/update.exe")"
window
box Patch target found
press yes
wait-line Ok, patch applied successfully.
close
wait-exit
start "$(win "$work/update.exe")" "$(win "$work/elsewhere")"
window
box Error
press ok
click browse
box Select target to apply patch to:
open $(win "$work/browse/$folder/$opened")
text target
click apply
wait-line Ok, patch applied successfully.
lines
close
wait-exit
start "$(win "$work/registry.exe")" "$(win "$work/elsewhere")"
window
wait-line Ok, patch applied successfully.
text target
close
wait-exit
EOF
}

# names_targets_expected FOLDER FILE SCREENSHOT KIND LINES BROWSED: the transcript of
# names_targets_script into $work/expected, the applied and tested lines from KIND_applied_lines
# and KIND_tested_lines, the list LINES long after the first run and BROWSED after Browse.
names_targets_expected() {
  local folder=$1 opened=$2 shot=$3 kind=$4 first=$5 browsed=$6
  {
    echo "started"
    echo "window $caption"
    echo "line Ok, patch applied successfully."
    echo "text target: $(win "$work/line/$folder")"
    echo "lines $first"
    checking "$(win "$work/line/$folder")"
    "${kind}_applied_lines"
    echo "screenshot $(win "$artifacts/$shot")"
    echo "close"
    echo "exit 0"
    echo "started"
    echo "window $caption"
    echo "box Patch target found"
    echo "  | The patch is applicable to \"$folder\". Do you want to apply the patch to it?"
    echo "pressed yes"
    echo "line Ok, patch applied successfully."
    echo "close"
    echo "exit 0"
    echo "started"
    echo "window $caption"
    not_applicable_box
    echo "pressed ok"
    echo "clicked browse"
    echo "box Select target to apply patch to:"
    echo "opened $(win "$work/browse/$folder/$opened")"
    echo "text target: $(win "$work/browse/$folder/$opened")"
    echo "clicked apply"
    echo "line Ok, patch applied successfully."
    echo "lines $browsed"
    checking "$(win "$work/browse/$folder")\\"
    "${kind}_tested_lines"
    "${kind}_applied_lines"
    echo "close"
    echo "exit 0"
    echo "started"
    echo "window $caption"
    echo "line Ok, patch applied successfully."
    echo "text target: $(win "$work/registry/$folder")"
    echo "close"
    echo "exit 0"
  } >"$work/expected"
}

# drive: runs the driver on the script from stdin, with its own temp folder
# for the applier, and compares the transcript with $work/expected.
drive() {
  {
    echo "env TMP=$(win "$work/temp")"
    echo "env TEMP=$(win "$work/temp")"
    cat
  } >"$work/script"
  local status=0
  "$wine_run" "$driver" <"$work/script" >"$work/driver-out" 2>"$work/driver-err" || status=$?
  # The creator box breaks its lines with CR CR LF: no CR is seen on screen.
  tr -d '\r' <"$work/driver-out" >"$work/transcript"
  if ! diff -u "$work/expected" "$work/transcript"; then
    cat "$work/driver-err"
    fail "what the user saw differs from the expected"
  fi
  [ "$status" = 0 ] || fail "the driver exited with $status"
}

# is_new_version FOLDER: version 2's files with version 1's in the backup
# folder, and no temporary file left.
is_new_version() {
  diff -r -x backup "$1" "$samples/v2" || fail "$1 is not version 2"
  diff "$1/backup/readme.txt" "$samples/v1/readme.txt" || fail "no backup of the old readme.txt"
  [ -z "$(ls "$work/temp")" ] || fail "temporary files left: $(ls "$work/temp")"
}
is_old_version() {
  diff -r "$1" "$samples/v1" || fail "$1 was changed"
}

checking() { echo "  | Checking if the patch can be applied to \"$1\" ..."; }
# The lines of a successful apply of the demo patch after its check line.
applied_lines() {
  cat <<EOF
  | 
  | Tests Ok. Now applying the patch.
  | 
  | Patching file "bin\\demo.cfg": (ok)
  | Writing embedded file "data\\notes.txt".
  | Patching file "data\\words.txt": (ok)
  | Patching file "license.txt": (ok, already updated)
  | Patching file "readme.txt": (ok)
  | 
  | Ok, patch applied successfully.
EOF
}
# The lines of a run's reporting test pass over version 1 (a run from the
# window that needs no search).
tested_lines() {
  cat <<EOF
  | Checking patchinfo for file "bin\\demo.cfg": (ok)
  | Skipping embedded file "data\\notes.txt".
  | Checking patchinfo for file "data\\words.txt": (ok)
  | Checking patchinfo for file "license.txt": (ok, already updated)
  | Checking patchinfo for file "readme.txt": (ok)
EOF
}
not_applicable_lines() {
  cat <<EOF
  | 
  | The patch is not applicable to it or you denied to do so. Please use
  | the "Browse" button to choose the target software and then press the
  | "Apply" button.
EOF
}
not_applicable_box() {
  cat <<EOF
box Error
  | 
  | The patch is not applicable to it or you denied to do so. Please use
  | the "Browse" button to choose the target software and then press the
  | "Apply" button. 
EOF
}
caption="Patch application using Korvel technology (https://www.vemtra.example)"
# The search's question about the folder the program was started in.
current_folder_question() {
  echo "box Patch target found"
  echo '  | The patch is applicable to "current directory". Do you want to apply the patch to it?'
}
# applied_without_question ARGUMENT TARGET: update.exe started with ARGUMENT
# applies the patch to TARGET at once, without a question.
applied_without_question() {
  {
    echo "started"
    echo "window $caption"
    echo "line Ok, patch applied successfully."
    echo "no box"
    echo "lines 11"
    checking "$2"
    applied_lines
    echo "close"
    echo "exit 0"
  } >"$work/expected"
  drive <<EOF
start "$(win "$work/update.exe")" "$1"
window
wait-line Ok, patch applied successfully.
nobox
lines
close
wait-exit
EOF
}
creator_text() {
  cat <<EOF
text creator:
  | Demo Software 2.0
  | from version 1.0
EOF
}

case $scenario in
  # Started in the folder that holds the software: the first run asks about
  # it, Yes applies, and the window then offers only Exit.
  self_yes)
    patch "$work/update.exe"
    installed "$work/app"
    {
      echo "started"
      echo "window $caption"
      current_folder_question
      echo "pressed yes"
      echo "line Ok, patch applied successfully."
      creator_text
      echo "text target: "
      echo "lines 11"
      checking "current directory"
      applied_lines
      echo "state apply=hidden,enabled browse=shown,disabled target=shown,disabled"
      echo "screenshot $(win "$artifacts/gui-applied.png")"
      echo "clicked exit"
      echo "gone"
      echo "exit 0"
    } >"$work/expected"
    drive <<EOF
cd $(win "$work/app")
start "$(win "$work/update.exe")"
window
box Patch target found
press yes
wait-line Ok, patch applied successfully.
text creator
text target
lines
state
screenshot $(win "$artifacts/gui-applied.png")
click exit
gone
wait-exit
EOF
    is_new_version "$work/app"
    ;;

  # No to the question: the search goes on and ends with the error; the
  # window stays, and the typed target applies with the Apply button.
  self_no)
    patch "$work/update.exe"
    installed "$work/app"
    target=$(win "$work/app")
    {
      echo "started"
      echo "window $caption"
      current_folder_question
      echo "pressed no"
      not_applicable_box
      echo "lines 5"
      checking "current directory"
      not_applicable_lines
      echo "pressed ok"
      echo "main visible"
      echo "state apply=shown,enabled browse=shown,enabled target=shown,enabled"
      echo "typed $target"
      echo "clicked apply"
      echo "line Ok, patch applied successfully."
      echo "no box"
      echo "lines 16"
      checking "$target"
      tested_lines
      applied_lines
      echo "clicked exit"
      echo "exit 0"
    } >"$work/expected"
    drive <<EOF
cd $target
start "$(win "$work/update.exe")"
window
box Patch target found
press no
box Error
lines
press ok
main
state
type $target
click apply
wait-line Ok, patch applied successfully.
nobox
lines
click exit
wait-exit
EOF
    is_new_version "$work/app"
    ;;

  # A target on the command line that passes the silent test: no question.
  target_argument)
    patch "$work/update.exe"
    installed "$work/my app"
    applied_without_question "$(win "$work/my app")" "$(win "$work/my app")"
    is_new_version "$work/my app"
    ;;

  # A patch signed as publishers ship it (a throwaway certificate): the
  # signature stays valid and the applier finds its container before it.
  signed)
    patch "$work/unsigned.exe"
    openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/key.pem" -out "$work/cert.pem" -days 2 \
      -subj "/CN=Vemtra test publisher" 2>/dev/null
    osslsigncode sign -certs "$work/cert.pem" -key "$work/key.pem" -n "Demo Software update" \
      -in "$work/unsigned.exe" -out "$work/update.exe" >/dev/null
    osslsigncode verify -in "$work/update.exe" -CAfile "$work/cert.pem" >"$work/verify" 2>&1 ||
      { cat "$work/verify"; fail "the signature does not verify"; }
    [ "$(tail -c 4 "$work/update.exe" | od -An -tx1 | tr -d ' ')" != 43847f3e ] ||
      fail "signing added nothing after the container"
    installed "$work/app"
    applied_without_question "$(win "$work/app")" "$(win "$work/app")"
    is_new_version "$work/app"
    osslsigncode verify -in "$work/update.exe" -CAfile "$work/cert.pem" >/dev/null 2>&1 ||
      fail "the signature no longer verifies after the run"
    # The same signed patch with one byte of its compressed body changed: the box of a damaged
    # container, no window, exit code 255, and nothing written.
    cp "$work/update.exe" "$work/damaged.exe"
    length=$(stat -c %s "$work/unsigned.exe")
    printf '\x55' | dd of="$work/damaged.exe" bs=1 seek=$((length - 200)) conv=notrunc 2>/dev/null
    installed "$work/app2"
    {
      echo "started"
      echo "box Patch Error"
      echo "  | Error, patch is corrupted! "
      echo "main hidden"
      echo "pressed ok"
      echo "exit 255"
    } >"$work/expected"
    drive <<EOF
cd $(win "$work/app2")
start "$(win "$work/damaged.exe")"
box Patch Error
main
press ok
wait-exit
EOF
    is_old_version "$work/app2"
    ;;

  # A branded patch: the publisher's names, version and icon as Windows reads
  # them (the manifest and the applier's own name kept), signed after it was
  # made; it applies and the signature stays valid.
  branded)
    python3 "$(dirname "$0")/test_icon.py" "$work/app.ico" 16:FF0000 32:00C000
    patch "$work/unsigned.exe" --icon "$work/app.ico" --product-name "Demo Søftware" \
      --company "Demo Maker © 2027" --description "Demo Software 2.0 update" --product-version 2.0.1.7
    "$wine_run" "$reader" "$(win "$work/unsigned.exe")" >"$work/resources" || fail "the resources cannot be read"
    cat >"$work/expected-resources" <<EOF
file version 2.0.1.7
product version 2.0.1.7
CompanyName: Demo Maker © 2027
FileDescription: Demo Software 2.0 update
FileVersion: 2.0.1.7
InternalName: vemtra
OriginalFilename: unsigned.exe
ProductName: Demo Søftware
ProductVersion: 2.0.1.7
icons: 1
large icon: 32x32 00C000
EOF
    # The small icon is the 16 x 16 image on Windows; Wine scales the large one.
    tr -d "\r" <"$work/resources" | grep -v "^small icon" | diff "$work/expected-resources" - || fail "other resources"
    tr -d '\r' <"$work/resources" | grep -Eq '^small icon: 16x16 (FF0000|00C000)$' || fail "the small icon is not ours"
    grep -aq 'requestedExecutionLevel level=""highestAvailable""' <("$arch-w64-mingw32-windres" -i "$work/unsigned.exe" -O rc) ||
      fail "the manifest is lost"
    openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/key.pem" -out "$work/cert.pem" -days 2 \
      -subj "/CN=Demo Maker" 2>/dev/null
    osslsigncode sign -certs "$work/cert.pem" -key "$work/key.pem" -n "Demo Software update" \
      -in "$work/unsigned.exe" -out "$work/update.exe" >/dev/null
    osslsigncode verify -in "$work/update.exe" -CAfile "$work/cert.pem" >"$work/verify" 2>&1 ||
      { cat "$work/verify"; fail "the signature does not verify"; }
    "$make" inspect "$work/update.exe" | grep -q '^mode: directory$' || fail "inspect does not read the patch"
    installed "$work/app"
    applied_without_question "$(win "$work/app")" "$(win "$work/app")"
    is_new_version "$work/app"
    osslsigncode verify -in "$work/update.exe" -CAfile "$work/cert.pem" >/dev/null 2>&1 ||
      fail "the signature no longer verifies after the run"
    ;;

  # A container that cannot be used: only the box, exit code 255, no window
  # shown; "-h": the usage box and exit code 1.
  damaged_and_usage)
    patch "$work/update.vpt"
    # The applier with a container whose header is cut away: only its last
    # bytes (the length and the magic) are left.
    { cat "$applier"; tail -c 8 "$work/update.vpt"; } >"$work/damaged.exe"
    {
      echo "started"
      echo "box Patch Error"
      echo "  | "
      echo "  | Error, \"$(win "$work/damaged.exe")\" is no patchfile. "
      echo "main hidden"
      echo "pressed ok"
      echo "exit 255"
      echo "started"
      echo "box Commandline usage"
      echo "  | Usage: Patchname [old] "
      echo "  | "
      echo "  | old: path to older data"
      echo "main none"
      echo "pressed ok"
      echo "exit 1"
    } >"$work/expected"
    drive <<EOF
start "$(win "$work/damaged.exe")"
box Patch Error
main
press ok
wait-exit
start "$(win "$applier")" -h
box Commandline usage
main
press ok
wait-exit
EOF
    ;;

  # Closing while the first run searches many folders: the confirmation; Yes
  # stops the search with the error, and the window stays open.
  close_during_search)
    patch "$work/update.exe"
    mkdir -p "$work/disk"
    for i in $(seq 1 3000); do mkdir "$work/disk/folder $i"; done
    {
      echo "started"
      echo "window $caption"
      echo "close"
      echo "box Confirm"
      echo "  | Really quit and stop ongoing process?!"
      echo "pressed yes"
      not_applicable_box
      echo "pressed ok"
      echo "main visible"
      echo "close"
      echo "gone"
      echo "exit 0"
    } >"$work/expected"
    drive <<EOF
cd $(win "$work/disk")
start "$(win "$work/update.exe")"
window
close
box Confirm
press yes
box Error
press ok
main
close
gone
wait-exit
EOF
    ;;

  # The Alt keys reach the window while no control has the focus: Alt+Shift+E
  # does nothing, Alt+B opens the file dialog, Alt+A applies, Alt+E exits.
  alt_keys)
    patch "$work/update.exe"
    installed "$work/app"
    mkdir "$work/elsewhere"
    {
      echo "started"
      echo "window $caption"
      not_applicable_box
      echo "pressed ok"
      echo "alt E"
      echo "no box"
      echo "main visible"
      echo "alt b"
      echo "box Select target to apply patch to:"
      echo "opened $(win "$work/app/readme.txt")"
      echo "text target: $(win "$work/app/readme.txt")"
      echo "alt a"
      echo "line Ok, patch applied successfully."
      echo "lines 16"
      checking "$(win "$work/app")\\"
      tested_lines
      applied_lines
      echo "alt e"
      echo "gone"
      echo "exit 0"
    } >"$work/expected"
    drive <<EOF
start "$(win "$work/update.exe")" "$(win "$work/elsewhere")"
window
box Error
press ok
alt E
nobox
main
alt b
box Select target to apply patch to:
open $(win "$work/app/readme.txt")
text target
alt a
wait-line Ok, patch applied successfully.
lines
alt e
gone
wait-exit
EOF
    is_new_version "$work/app"
    ;;

  # The container names a registry location (written with Windows' own
  # tool): it replaces the target of the command line. registry: written by
  # a 32-bit installer, the view both appliers read first (a value in the
  # 64-bit view that names another folder loses); registry_64: written by a
  # 64-bit installer only.
  registry | registry_64)
    key="Software\\Vemtra Tests\\$(basename "$work")"
    patch "$work/update.exe" --registry "$key" InstallDir
    installed "$work/app"
    mkdir "$work/elsewhere" "$work/decoy"
    # A view the scenario left without the key makes its deletion fail.
    trap 'for view in /reg:32 /reg:64; do
            "$wine_run" reg delete "HKLM\\$key" /f $view >/dev/null 2>&1 || true
          done
          rm -rf "$work"' EXIT
    if [ "$scenario" = registry ]; then
      views=("/reg:32 $work/app" "/reg:64 $work/decoy")
    else
      views=("/reg:64 $work/app")
    fi
    for view_folder in "${views[@]}"; do
      "$wine_run" reg add "HKLM\\$key" /v InstallDir /d "$(win "${view_folder#* }")" /f "${view_folder%% *}" \
        >/dev/null 2>&1 || fail "reg add ${view_folder%% *} failed"
    done
    applied_without_question "$(win "$work/elsewhere")" "$(win "$work/app")"
    is_new_version "$work/app"
    [ -z "$(ls -A "$work/elsewhere")$(ls -A "$work/decoy")" ] ||
      fail "a folder that the registry did not name first was written"
    ;;

  # A file that matches no version: the error line and the box; the window
  # stays usable, and once the file is mended Apply applies.
  failing_run)
    patch "$work/update.exe"
    installed "$work/app"
    echo "a readme of no known version" >"$work/app/readme.txt"
    target=$(win "$work/app")
    {
      echo "started"
      echo "window $caption"
      not_applicable_box
      echo "pressed ok"
      echo "typed $target"
      echo "clicked apply"
      echo "box Error"
      echo "  | Error, patch is not applicable to \"$target\". "
      echo "lines 8"
      checking "$target"
      echo '  | Checking patchinfo for file "bin\demo.cfg": (ok)'
      echo '  | Skipping embedded file "data\notes.txt".'
      echo '  | Checking patchinfo for file "data\words.txt": (ok)'
      echo '  | Checking patchinfo for file "license.txt": (ok, already updated)'
      echo '  | Checking patchinfo for file "readme.txt": (no matching source)'
      echo "  | Error, cannot create new file, but patched software won't work without it."
      echo "  | Error, patch is not applicable to \"$target\"."
      echo "pressed ok"
      echo "state apply=shown,enabled browse=shown,enabled target=shown,enabled"
      echo "exit 0"
      echo "clicked apply"
      echo "line Ok, patch applied successfully."
      echo "close"
      echo "exit 0"
    } >"$work/expected"
    cp "$samples/v1/readme.txt" "$work/mended-readme.txt"
    drive <<EOF
start "$(win "$work/update.exe")" "$target"
window
box Error
press ok
type $target
click apply
box Error
lines
press ok
state
run cmd /c copy /y "$(win "$work/mended-readme.txt")" "$target\\readme.txt" >nul
click apply
wait-line Ok, patch applied successfully.
close
wait-exit
EOF
    is_new_version "$work/app"
    ;;

  # Both appliers read their own command line: a quoted folder with its
  # final backslash is the target, a tab separates nothing, and the token of
  # a quote that is never closed is dropped (the target stays ".").
  command_line)
    console=$(dirname "$applier")/vemtra-apply.exe
    patch "$work/update.exe"
    patch "$work/update.vpt"
    for copy in gui-slash gui-unclosed console-slash console-unclosed; do installed "$work/$copy"; done
    mkdir "$work/elsewhere"
    tab=$'\t'
    console_applied() {  # the console applier's output lines for target $1
      checking "$1"
      applied_lines
    }
    {
      echo "started"
      echo "window $caption"
      echo "line Checking if the patch can be applied to \"$(win "$work/gui-slash")\\\" ..."
      echo "line Ok, patch applied successfully."
      echo "close"
      echo "exit 0"
      echo "started"
      echo "window $caption"
      not_applicable_box
      echo "lines 5"
      checking "$(win "$work/elsewhere")${tab}$(win "$work/gui-slash")"
      not_applicable_lines
      echo "pressed ok"
      echo "close"
      echo "exit 0"
      echo "started"
      echo "window $caption"
      current_folder_question
      echo "pressed yes"
      echo "line Ok, patch applied successfully."
      echo "close"
      echo "exit 0"
      console_applied "$(win "$work/console-slash")\\" | sed 's/^  | //'
      echo "exit 0"
      echo "exit 255"
      console_applied "current directory" | sed 's/^  | //'
      echo "exit 0"
    } >"$work/expected"
    drive <<EOF
start "$(win "$work/update.exe")" "$(win "$work/gui-slash")\\"
window
wait-line Checking if the patch can be applied to "$(win "$work/gui-slash")\\" ...
wait-line Ok, patch applied successfully.
close
wait-exit
start "$(win "$work/update.exe")" "$(win "$work/elsewhere")"${tab}$(win "$work/gui-slash")
window
box Error
lines
press ok
close
wait-exit
cd $(win "$work/gui-unclosed")
start "$(win "$work/update.exe")" "$(win "$work/elsewhere")
window
box Patch target found
press yes
wait-line Ok, patch applied successfully.
close
wait-exit
run "$(win "$console")" "$(win "$work/update.vpt")" "$(win "$work/console-slash")\\"
run "$(win "$console")" "$(win "$work/update.vpt")"${tab}"$(win "$work/console-slash")"
cd $(win "$work/console-unclosed")
run "$(win "$console")" --yes "$(win "$work/update.vpt")" "$(win "$work/elsewhere")
EOF
    for copy in gui-slash gui-unclosed console-slash console-unclosed; do is_new_version "$work/$copy"; done
    [ -z "$(ls "$work/elsewhere")" ] || fail "the unclosed quote's folder was written"
    ;;

  # Names outside ASCII that the ANSI code page holds: the entries "Übersicht.txt" (new) and
  # "Änderung.txt" (patched), in a container as a builder of ANSI names writes them (their bytes
  # in the code page; vemtra-make carries ASCII names only, so the patch is made with stand-ins
  # whose bytes are then replaced), and target folders named "café". The list, the target box,
  # the boxes and the Browse dialog show the names as the file system has them, and such a folder
  # is the target from the command line, the search, Browse and the registry. Then the console
  # applier's output: redirected, the names in the console's code page; on a console, as they are.
  names)
    code_page() {  # code_page ACP|OEMCP: the prefix's
      "$wine_run" reg query 'HKLM\System\CurrentControlSet\Control\Nls\CodePage' /v "$1" | tr -d '\r' |
        awk -v name="$1" '$1 == name { print $3 }'
    }
    acp=$(code_page ACP) oemcp=$(code_page OEMCP)
    python3 -c "'Übersicht Änderung café'.encode('cp$acp')" 2>/dev/null ||
      fail "the names have no form in the prefix's code page $acp"
    for version in v1 v2; do cp -r "$samples/$version" "$work/$version"; done
    echo "alte Fassung" >"$work/v1/Qnderung.txt"
    echo "neue Fassung" >"$work/v2/Qnderung.txt"
    echo "Inhalt" >"$work/v2/Qbersicht.txt"
    key="Software\\Vemtra Tests\\$(basename "$work")"
    trap '"$wine_run" reg delete "HKLM\\$key" /f /reg:32 >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
    for out in update.exe registry.exe update.vpt; do
      options=(--no-compress)
      [ "$out" = registry.exe ] && options+=(--registry "$key" InstallDir)
      [[ $out == *.exe ]] && options+=(--stub "$applier")
      "$make" -q "${options[@]}" "$work/v1" "$work/v2" -o "$work/$out"
      python3 - "$work/$out" "cp$acp" <<'PY' || fail "the stand-ins of $out cannot be replaced"
import sys
path, code_page = sys.argv[1], sys.argv[2]
data = open(path, 'rb').read()
for stand_in, name in ((b'Qbersicht.txt', 'Übersicht.txt'), (b'Qnderung.txt', 'Änderung.txt')):
    assert data.count(stand_in) == 1, stand_in
    data = data.replace(stand_in, name.encode(code_page))
open(path, 'wb').write(data)
PY
    done
    installed_names() {  # version 1 with the names at $1
      mkdir -p "$(dirname "$1")"
      cp -r "$work/v1" "$1"
      mv "$1/Qnderung.txt" "$1/Änderung.txt"
    }
    is_new_names_version() {
      [ "$(cat "$1/Änderung.txt")" = "neue Fassung" ] && [ "$(cat "$1/Übersicht.txt")" = "Inhalt" ] &&
        [ "$(cat "$1/backup/Änderung.txt")" = "alte Fassung" ] || fail "$1 is not the new version"
      rm "$1/Änderung.txt" "$1/Übersicht.txt" "$1/backup/Änderung.txt"
      is_new_version "$1"
    }
    names_applied_lines() {
      applied_lines | sed '/Patching file "bin\\demo.cfg"/a\
  | Writing embedded file "Übersicht.txt".\
  | Patching file "Änderung.txt": (ok)'
    }
    names_tested_lines() {
      tested_lines | sed '/Checking patchinfo for file "bin\\demo.cfg"/a\
  | Skipping embedded file "Übersicht.txt".\
  | Checking patchinfo for file "Änderung.txt": (ok)'
    }
    for place in line search browse registry; do installed_names "$work/$place/café"; done
    mkdir "$work/elsewhere"
    "$wine_run" reg add "HKLM\\$key" /v InstallDir /d "$(win "$work/registry/café")" /f /reg:32 \
      >/dev/null 2>&1 || fail "reg add failed"
    names_targets_expected café Änderung.txt gui-names.png names 13 20
    names_targets_script café Änderung.txt gui-names.png | drive
    for place in line search browse registry; do is_new_names_version "$work/$place/café"; done
    [ -z "$(ls -A "$work/elsewhere")" ] || fail "a folder that was no target was written"

    # The console applier with its output redirected to a file: the lines in the console's code page.
    installed_names "$work/console/café"
    "$wine_run" "$(dirname "$applier")/vemtra-apply.exe" --yes "$(win "$work/update.vpt")" \
      "$(win "$work/console/café")" >"$work/console-out" 2>&1 || fail "the console applier failed"
    { checking "$(win "$work/console/café")"; names_applied_lines; } | sed 's/^  | //; s/$/\r/' |
      python3 -c "import sys; sys.stdout.buffer.write(sys.stdin.read().encode('cp$oemcp'))" \
        >"$work/console-expected"
    cmp "$work/console-expected" "$work/console-out" ||
      { od -c "$work/console-out" | head -20; fail "the console applier's output is not code page $oemcp"; }
    is_new_names_version "$work/console/café"

    # And to a console: Wine makes one for a program started on a terminal (script's), and shows
    # what it holds there in the terminal's UTF-8, its lines broken at the console's width (the
    # text is looked at with the line breaks taken out). Every name shows as it is.
    installed_names "$work/terminal/café"
    command=$(printf '%q ' "$wine_run" "$(dirname "$applier")/vemtra-apply.exe" --yes \
      "$(win "$work/update.vpt")" "$(win "$work/terminal/café")")
    SHELL=/bin/bash script -qfec "$command" /dev/null </dev/null >"$work/terminal-out" ||
      fail "the console applier failed on a console"
    python3 -c "import re, sys; sys.stdout.buffer.write(
      re.sub(rb'\x1b\[[0-9;?]*[A-Za-z]|\x1b\][^\x07]*\x07', b'', sys.stdin.buffer.read()))" \
      <"$work/terminal-out" | tr -d '\r\n' >"$work/terminal-text"
    for name in "$(win "$work/terminal/café")" '"Übersicht.txt"' '"Änderung.txt": (ok)'; do
      grep -qF "$name" "$work/terminal-text" ||
        { cat "$work/terminal-text"; fail "the console does not show $name"; }
    done
    is_new_names_version "$work/terminal/café"
    ;;

  # Names in UTF-8, as vemtra-make carries them (the container header marks them): "Справка.txt" and
  # "ヘルプ.txt" patched, "Übersicht.txt" and "Ελληνικά\😀 Emoji.txt" new (the list's last lines, so
  # the screenshot shows them all), a registry key and value named so too, and target folders named
  # "Программы-ソフト-😀", which no ANSI code page holds. The list, the target box and the question
  # show every name as it is, and such a folder is the target from the command line, the search,
  # Browse and the registry.
  names_utf8)
    folder="Программы-ソフト-😀"
    acp=$("$wine_run" reg query 'HKLM\System\CurrentControlSet\Control\Nls\CodePage' /v ACP | tr -d '\r' |
      awk '$1 == "ACP" { print $3 }')
    ! python3 -c "'$folder'.encode('cp$acp')" 2>/dev/null || fail "the prefix's code page $acp holds $folder"
    for version in v1 v2; do
      cp -r "$samples/$version" "$work/$version"
      echo "Справка $version" >"$work/$version/Справка.txt"
      echo "ヘルプ $version" >"$work/$version/ヘルプ.txt"
    done
    echo "Inhalt" >"$work/v2/Übersicht.txt"
    mkdir "$work/v2/Ελληνικά"
    echo "party" >"$work/v2/Ελληνικά/😀 Emoji.txt"
    key="Software\\Vemtra Tests\\$(basename "$work")-Ключ" value="Ort-場所"
    trap '"$wine_run" reg delete "HKLM\\$key" /f /reg:32 >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
    "$make" -q --stub "$applier" "$work/v1" "$work/v2" -o "$work/update.exe"
    "$make" -q --stub "$applier" --registry "$key" "$value" "$work/v1" "$work/v2" -o "$work/registry.exe"
    "$make" inspect "$work/update.exe" | grep -qx 'names: UTF-8' || fail "the names are not carried in UTF-8"
    installed_utf8() {  # version 1 at $1
      mkdir -p "$(dirname "$1")"
      cp -r "$work/v1" "$1"
    }
    is_new_utf8_version() {
      [ "$(cat "$1/Справка.txt")" = "Справка v2" ] && [ "$(cat "$1/ヘルプ.txt")" = "ヘルプ v2" ] &&
        [ "$(cat "$1/Übersicht.txt")" = "Inhalt" ] && [ "$(cat "$1/Ελληνικά/😀 Emoji.txt")" = "party" ] &&
        [ "$(cat "$1/backup/Справка.txt")" = "Справка v1" ] && [ "$(cat "$1/backup/ヘルプ.txt")" = "ヘルプ v1" ] ||
        fail "$1 is not the new version"
      rm -r "$1/Справка.txt" "$1/ヘルプ.txt" "$1/Übersicht.txt" "$1/Ελληνικά" "$1/backup/Справка.txt" \
        "$1/backup/ヘルプ.txt"
      is_new_version "$1"
    }
    utf8_applied_lines() {
      applied_lines | sed '/Patching file "readme.txt"/a\
  | Writing embedded file "Übersicht.txt".\
  | Writing embedded file "Ελληνικά\\😀 Emoji.txt".\
  | Patching file "Справка.txt": (ok)\
  | Patching file "ヘルプ.txt": (ok)'
    }
    utf8_tested_lines() {
      tested_lines | sed '/Checking patchinfo for file "readme.txt"/a\
  | Skipping embedded file "Übersicht.txt".\
  | Skipping embedded file "Ελληνικά\\😀 Emoji.txt".\
  | Checking patchinfo for file "Справка.txt": (ok)\
  | Checking patchinfo for file "ヘルプ.txt": (ok)'
    }
    for place in line search browse registry; do installed_utf8 "$work/$place/$folder"; done
    mkdir "$work/elsewhere"
    "$wine_run" reg add "HKLM\\$key" /v "$value" /d "$(win "$work/registry/$folder")" /f /reg:32 \
      >/dev/null 2>&1 || fail "reg add failed"
    names_targets_expected "$folder" Справка.txt gui-names-utf8.png utf8 15 24
    names_targets_script "$folder" Справка.txt gui-names-utf8.png | drive
    for place in line search browse registry; do is_new_utf8_version "$work/$place/$folder"; done
    [ -z "$(ls -A "$work/elsewhere")" ] || fail "a folder that was no target was written"
    ;;

  # Started hidden or minimised (a shortcut's "Run: Minimized", a script's
  # start /min), the window still shows in its normal state.
  show_state)
    patch "$work/update.exe"
    {
      for state in hide minimized; do
        echo "started"
        echo "window $caption"
        echo "main visible"
        echo "line Ok, patch applied successfully."
        echo "close"
        echo "exit 0"
      done
    } >"$work/expected"
    for state in hide minimized; do
      installed "$work/$state"
      cat <<EOF
show $state
start "$(win "$work/update.exe")" "$(win "$work/$state")"
window
main
wait-line Ok, patch applied successfully.
close
wait-exit
EOF
    done | drive
    is_new_version "$work/hide"
    is_new_version "$work/minimized"
    ;;

  *) fail "no such scenario" ;;
esac
echo "gui_test $scenario: passed"
