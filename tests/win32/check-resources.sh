#!/usr/bin/env bash
# Checks the resources of a Windows applier: its manifest (the execution
# level given, the supported Windows versions, Common Controls 6, no DPI
# awareness), its version information and, for the GUI applier, the
# "PATCHICON" group icon of one 32 x 32 image with 16 colours.
#   check-resources.sh WINDRES PROGRAM EXECUTION_LEVEL [--icon]
set -u
windres=$1 exe=$2 level=$3 icon=${4:-}
rc=$("$windres" -i "$exe" -O rc 2>&1) || { echo "cannot read the resources of $exe: $rc"; exit 1; }
bad=0
need() {  # need WHAT PATTERN
  grep -Eq -- "$2" <<<"$rc" || { echo "$(basename "$exe"): no $1"; bad=1; }
}
need "execution level $level" "requestedExecutionLevel level=\"\"$level\"\""
need "supported Windows versions" 'supportedOS Id=""\{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a\}""'
need "Common Controls 6" 'Microsoft.Windows.Common-Controls"" version=""6.0.0.0""'
need "version information" "VALUE \"OriginalFilename\", \"$(basename "${exe%.exe}").exe\""
if grep -qi dpiAware <<<"$rc"; then
  echo "$(basename "$exe"): declares DPI awareness; its geometry is in pixels"
  bad=1
fi
if [ "$icon" = --icon ]; then
  need "PATCHICON group icon" '^"PATCHICON" 14 /\* RT_GROUP_ICON \*/'
  need "single 32 x 32 image of 16 colours" 'Has 1 elements'
  need "32 x 32 image of 16 colours" '"\\040\\040\\020\\000", 1, 4,'
fi
[ "$bad" = 0 ] && echo "$(basename "$exe"): manifest, version information${icon:+ and icon} in place"
exit $bad
