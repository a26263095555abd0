#!/usr/bin/env bash
# Fails when a shipped applier has linked in a piece of runtime it must not
# carry, read from its link map (app/<name>.map, written when it is linked):
# any kept input section of an archive member that a pattern matches.
#   check-runtime.sh MAP NAME=PATTERN...
# PATTERN is an extended regular expression on the member's path as the map
# names it, e.g. winpthreads='/lib(win)?pthread\.a\('.
set -eu
map=$1
shift
[ -s "$map" ] || { echo "no link map $map"; exit 1; }
# The kept sections: what the map lists after its memory-map header, with a
# size other than 0 (a long section name puts address, size and file on a line
# of their own).
kept=$(sed -n '/^Linker script and memory map/,$p' "$map" |
  grep -E '^ ?(\S+)?\s+0x[0-9a-f]+\s+0x0*[1-9a-f][0-9a-f]*\s+\S' || true)
[ -n "$kept" ] || { echo "no kept sections read from $map"; exit 1; }
bad=0
for rule in "$@"; do
  name=${rule%%=*} pattern=${rule#*=}
  members=$(echo "$kept" | grep -E "$pattern" | sed -E 's/.*\s0x[0-9a-f]+\s+//' | sort -u || true)
  if [ -n "$members" ]; then
    echo "$(basename "$map" .map) links $name:"
    echo "$members" | sed 's/^/  /'
    bad=1
  else
    echo "$(basename "$map" .map): no $name"
  fi
done
exit $bad
