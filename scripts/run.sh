#!/usr/bin/env bash
# Sets up, builds and runs the bridge natively; the arguments go to the bridge. The set-up
# includes Speech Dispatcher and espeak-ng, so the bridge has a voice to speak with.
# The bridge runs in the folder this script was started from, so a relative log path
# means the same as for an installed bridge; it is built in build/run of the clone.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
"$repo/scripts/setup.sh" native
# A tree of its own without the tests, so that running needs only the native packages.
(
  cd "$repo"
  cmake --preset native-release -B build/run -DTA_BUILD_TESTS=OFF >/dev/null
  cmake --build build/run -j"$(nproc)" --target ta-bridge >/dev/null
)
exec "$repo/build/run/ta-bridge" "$@"
