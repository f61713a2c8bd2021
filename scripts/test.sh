#!/usr/bin/env bash
# Sets up, builds both targets and runs every test: natively (under AddressSanitizer
# and UBSan) and the Windows build under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh test
jobs=$(nproc)
status=0

for preset in native windows; do
  echo "== build: $preset"
  cmake --preset "$preset"
  cmake --build --preset "$preset" -j"$jobs"
done
echo "== build: windows-x86 (builds only)"
cmake --preset windows-x86 >/dev/null
cmake --build --preset windows-x86 -j"$jobs" --target ta-bridge

echo "== test: native"
ctest --preset native || status=1

echo "== test: windows (under Wine)"
export WINEPREFIX="$PWD/build/windows/wineprefix" WINEDEBUG=-all
# One Wine server for the whole run, so that each test program starts quickly. Its
# service processes are started here, away from any pipe: started by a test program,
# they would keep its output pipe open for as long as the server lives.
wineserver -p
trap 'wineserver -k 2>/dev/null || true' EXIT
wine cmd /c exit </dev/null >/dev/null 2>&1 || true
ctest --preset windows || status=1

echo "== fuzz: every target for ${FUZZ_SECONDS:-60} s, under AddressSanitizer and UBSan"
fuzz/run.sh || status=1

exit $status
