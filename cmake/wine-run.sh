#!/bin/sh
# Runs a Windows program under Wine with the prefix of the build tree it belongs to.
# The prefix is build/<preset>/wineprefix, found from the program's own path.
exe=$1; shift
dir=$(cd "$(dirname "$exe")" && pwd)
while [ "$dir" != / ] && [ ! -f "$dir/CMakeCache.txt" ]; do dir=$(dirname "$dir"); done
export WINEPREFIX="${WINEPREFIX:-$dir/wineprefix}"
export WINEDEBUG=-all
exec wine "$exe" "$@"
