#!/usr/bin/env bash
# Sets up, builds and runs the bridge natively; the arguments go to the bridge. The set-up
# includes Speech Dispatcher and espeak-ng, so the bridge has a voice to speak with.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh native
# A tree of its own without the tests, so that running needs only the native packages.
cmake --preset native-release -B build/run -DTA_BUILD_TESTS=OFF >/dev/null
cmake --build build/run -j"$(nproc)" --target ta-bridge >/dev/null
exec build/run/ta-bridge "$@"
