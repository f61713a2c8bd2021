#!/bin/sh
# Runs a Windows program under Wine with the prefix of the build tree it belongs to.
# The prefix is build/<preset>/wineprefix, found from the program's own path.
#
# Wine now and then fails to start a program at all. Its loader then hands the program
# to start.exe, which cannot start it either and prints "ShellExecuteEx failed: ..."
# (after a first line in the user's language), or the loader itself prints
# "wine: failed to start ...", "wine: could not load kernel32.dll ..." and the like.
# Only when that is all that came out and the status is a failure, or when the wine
# process itself died of a segmentation fault, is the program run again, up to
# TA_WINE_RUN_TRIES runs in all. Whatever the program printed, and its
# status, are passed through as they are: a real failure fails at once.
#
# To tell the two apart, the output of a run is held back until the run ends; a run that
# lasts longer than TA_WINE_RUN_HOLD seconds has started, so from then on its output goes
# out as it comes (a test that hangs still shows how far it got).
exe=$1; shift
dir=$(cd "$(dirname "$exe")" && pwd)
while [ "$dir" != / ] && [ ! -f "$dir/CMakeCache.txt" ]; do dir=$(dirname "$dir"); done
export WINEPREFIX="${WINEPREFIX:-$dir/wineprefix}"
export WINEDEBUG=-all

tries=${TA_WINE_RUN_TRIES:-3}
hold=${TA_WINE_RUN_HOLD:-30}
work=$(mktemp -d) || exit 125
trap 'rm -rf "$work"' EXIT
# ctest gives a test one pipe for both streams; then the program gets one file for both,
# so that its lines keep their order.
if [ /dev/fd/1 -ef /dev/fd/2 ]; then merged=yes; else merged=no; fi

# True when the output of the run is nothing but Wine saying it could not start the program.
wine_could_not_start() {
  cat "$work/out" "$work/err" | awk '
    { sub(/\r$/, "") }
    /^[ \t]*$/ { next }
    { line[++n] = $0 }
    END {
      # start.exe: its message ends with the line naming ShellExecuteEx.
      shell = 0
      for (i = 1; i <= n && !shell; i++) if (line[i] ~ /ShellExecuteEx/) shell = i
      if (shell > 3) exit 1
      failed = shell > 0
      for (i = shell + 1; i <= n; i++) {
        if (line[i] ~ /^wine: (failed to (start|open|load start\.exe|create main module)|could not (load kernel32\.dll|find BaseThreadInitThunk|load ntdll\.so|exec wineserver|exec the wine loader))/ ||
            line[i] ~ /^wine client error:/ ||
            line[i] ~ /^wine: (a wine server seems to be running, but I cannot connect to it|for some mysterious reason, the wine server failed to run)/) {
          failed = 1
        } else if (line[i] !~ /^wine: (created the configuration directory|configuration in .* has been updated)/) {
          exit 1
        }
      }
      exit failed ? 0 : 1
    }'
}

# True when the wine process itself died of a segmentation fault (status 128 + 11) while
# the program reported no exception of its own: a fault inside the Windows program is
# caught by Wine and shows as its "Unhandled page fault" report with another status.
# Seen under load in Wine's 32-bit loader as the program ends, after all its tests passed.
wine_itself_crashed() {
  [ "$status" -eq 139 ] && ! cat "$work/out" "$work/err" | grep -q "Unhandled"
}

run=1
while :; do
  rm -rf "$work/live" "$work/pid" "$work/sleeper"
  : >"$work/out"
  : >"$work/err"
  # A run that outlasts the hold has started: its output so far, then the rest as it comes.
  (
    trap - EXIT
    sleep "$hold" </dev/null >/dev/null 2>&1 &
    echo $! >"$work/sleeper"
    wait $!
    mkdir "$work/live" 2>/dev/null || exit 0
    pid=$(cat "$work/pid")
    tail -c +1 -f --pid="$pid" "$work/out" &
    if [ $merged = no ]; then tail -c +1 -f --pid="$pid" "$work/err" >&2 & fi
    wait
  ) </dev/null &
  streamer=$!
  if [ $merged = yes ]; then
    sh -c 'echo $$ >"$0"; exec wine "$@"' "$work/pid" "$exe" "$@" >"$work/out" 2>&1
  else
    sh -c 'echo $$ >"$0"; exec wine "$@"' "$work/pid" "$exe" "$@" >"$work/out" 2>"$work/err"
  fi
  status=$?
  if ! mkdir "$work/live" 2>/dev/null; then
    wait "$streamer"
    exit "$status"
  fi
  [ -s "$work/sleeper" ] && kill "$(cat "$work/sleeper")" 2>/dev/null
  kill "$streamer" 2>/dev/null
  wait "$streamer" 2>/dev/null
  if [ "$status" -ne 0 ] && [ "$run" -lt "$tries" ] && { wine_could_not_start || wine_itself_crashed; }; then
    echo "wine-run.sh: Wine could not start or finish $exe (run $run of $tries), so it runs again" >&2
    run=$((run + 1))
    sleep 1
    continue
  fi
  cat "$work/out"
  [ $merged = no ] && cat "$work/err" >&2
  exit "$status"
done
