#!/usr/bin/env bash
# Installs the build into a temporary prefix and runs what it installed:
# the layout holds the two programs and the Windows builds' appliers, the
# installed vemtra-make (run directly or through a link) makes
# self-applying patches from the installed GUI appliers with --stub win32 and
# win64, a copy of it without share/vemtra beside it names the missing
# applier and takes one in its own folder, the build tree's vemtra-make
# takes the build's applier, and the installed vemtra-apply applies a patch.
#   installed_make.sh CMAKE BUILD BUILT_MAKE SAMPLES I686_BUILD [X86_64_BUILD]
set -euo pipefail
export LC_ALL=C  # byte order for sort
cmake=$1 build=$2 built_make=$3 samples=$4 i686=$5 x86_64=${6:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "installed_make: $*"; exit 1; }
prefix=$work/prefix
"$cmake" --install "$build" --prefix "$prefix" >"$work/installed" ||
  { cat "$work/installed"; fail "install"; }

expected=(bin/vemtra-apply bin/vemtra-make share/vemtra/vemtra-apply-i686.exe share/vemtra/vemtra-i686.exe)
[ -n "$x86_64" ] && expected+=(share/vemtra/vemtra-apply-x86_64.exe share/vemtra/vemtra-x86_64.exe)
diff <(printf '%s\n' "${expected[@]}" | sort) <(cd "$prefix" && find . -type f -printf '%P\n' | sort) ||
  fail "the installed files differ from the layout above"
for f in "${expected[@]}"; do [ -x "$prefix/$f" ] || fail "$f lost its run bit"; done

# starts_with FILE APPLIER: FILE is APPLIER with a patch appended.
starts_with() {
  local size
  size=$(stat -c %s "$2")
  [ "$(stat -c %s "$1")" -gt "$size" ] || fail "$1 carries no patch after $2"
  cmp -s -n "$size" "$1" "$2" || fail "$1 does not start with $2"
}
make_with() {  # make_with PROGRAM WORD OUTPUT
  "$1" -q --stub "$2" "$samples/v1" "$samples/v2" -o "$3" || fail "$1 --stub $2"
}
arches=(i686:win32:"$i686")
[ -n "$x86_64" ] && arches+=(x86_64:win64:"$x86_64")
for entry in "${arches[@]}"; do
  IFS=: read -r arch word dir <<<"$entry"
  cmp -s "$prefix/share/vemtra/vemtra-$arch.exe" "$dir/app/vemtra.exe" || fail "vemtra-$arch.exe differs"
  cmp -s "$prefix/share/vemtra/vemtra-apply-$arch.exe" "$dir/app/vemtra-apply.exe" ||
    fail "vemtra-apply-$arch.exe differs"
  make_with "$prefix/bin/vemtra-make" "$word" "$work/update-$arch.exe"
  starts_with "$work/update-$arch.exe" "$prefix/share/vemtra/vemtra-$arch.exe"
done

# The program finds its own folder with every link resolved.
mkdir "$work/links"
ln -s "$prefix/bin/vemtra-make" "$work/links/vemtra-make"
make_with "$work/links/vemtra-make" win32 "$work/linked.exe"
starts_with "$work/linked.exe" "$prefix/share/vemtra/vemtra-i686.exe"

mkdir -p "$work/elsewhere/bin"
cp "$prefix/bin/vemtra-make" "$work/elsewhere/bin/"
if "$work/elsewhere/bin/vemtra-make" --stub win32 "$samples/v1" "$samples/v2" -o "$work/none.exe" \
  2>"$work/error"; then
  fail "a vemtra-make with no appliers beside it made a patch"
else
  code=$?
  [ $code -eq 2 ] || fail "exit code $code for a missing applier, not 2"
fi
want="vemtra-make: --stub win32: the 32-bit Windows applier is missing"
want+=" (\"$work/elsewhere/share/vemtra/vemtra-i686.exe\" does not exist,"
want+=" nor \"$work/elsewhere/bin/vemtra-i686.exe\"); give the applier's path instead,"
want+=" as --stub PROGRAM"
[ "$(cat "$work/error")" = "$want" ] || { cat "$work/error"; fail "the missing applier's message"; }
[ ! -e "$work/none.exe" ] || fail "output left behind"
# All in one folder, as a zip holds them.
cp "$prefix/share/vemtra/vemtra-i686.exe" "$work/elsewhere/bin/"
make_with "$work/elsewhere/bin/vemtra-make" win32 "$work/beside.exe"
starts_with "$work/beside.exe" "$prefix/share/vemtra/vemtra-i686.exe"

make_with "$built_make" win32 "$work/built.exe"
starts_with "$work/built.exe" "$i686/app/vemtra.exe"

mkdir "$work/temp"
cp -r "$samples/v1" "$work/target"
"$prefix/bin/vemtra-make" -q "$samples/v1" "$samples/v2" -o "$work/demo.vpt"
TMPDIR=$work/temp "$prefix/bin/vemtra-apply" "$work/demo.vpt" "$work/target" >"$work/applied" ||
  { cat "$work/applied"; fail "the installed vemtra-apply"; }
diff -r -x backup "$work/target" "$samples/v2" >/dev/null || fail "the patched copy differs from v2"
echo "the installed layout holds the programs and the appliers, and --stub win32 and win64 find them"
