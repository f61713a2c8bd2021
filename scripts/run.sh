#!/usr/bin/env bash
# Sets up, builds and runs the bridge natively; the arguments go to the bridge.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh native
cmake --preset native-release >/dev/null
cmake --build build/native-release -j"$(nproc)" --target ta-bridge >/dev/null
exec build/native-release/ta-bridge "$@"
