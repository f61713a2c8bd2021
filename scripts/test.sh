#!/usr/bin/env bash
# Sets up, builds every target and runs every test: natively (under AddressSanitizer
# and UBSan), and the 64-bit and the 32-bit Windows builds under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh test
# A C++ file that is not formatted fails the run before anything is built.
echo "== format"
scripts/check-format.sh
jobs=$(nproc)
status=0
summary=$(mktemp)
trap 'rm -f "$summary"' EXIT

# Runs ctest with the given arguments and keeps its closing line for the summary.
run_ctest() {
  local out
  out=$(mktemp)
  ctest "$@" 2>&1 | tee "$out"
  local result=${PIPESTATUS[0]}
  # total, failed and skipped tests of this run, one line; a run that never got as far
  # as its closing line counts as one failure.
  local closing skipped
  closing=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$out" | tail -n 1 || true)
  skipped=$(grep -cE '\(Skipped\)$' "$out" || true)
  if [[ -n "$closing" ]]; then
    awk -v skipped="$skipped" '{ print $NF, $4, skipped }' <<< "$closing" >> "$summary"
  else
    echo "1 1 0" >> "$summary"
  fi
  rm -f "$out"
  return "$result"
}

for preset in native windows windows-x86; do
  echo "== build: $preset"
  cmake --preset "$preset"
  cmake --build --preset "$preset" -j"$jobs"
done

echo "== test: native"
run_ctest --preset native || status=1

# Each Windows build runs in its own Wine prefix, build/<preset>/wineprefix, with one
# Wine server for the whole run, so that each test program starts quickly. The server's
# service processes are started here, away from any pipe: started by a test program,
# they would keep its output pipe open for as long as the server lives. Wine now and
# then fails to start a program at all; cmake/wine-run.sh runs such a program again,
# and only such a one: a test that ran and failed fails at once.
export WINEDEBUG=-all
trap 'wineserver -k 2>/dev/null || true; rm -f "$summary"' EXIT
for preset in windows windows-x86; do
  echo "== test: $preset (under Wine)"
  export WINEPREFIX="$PWD/build/$preset/wineprefix"
  wineserver -p
  wine cmd /c exit </dev/null >/dev/null 2>&1 || true
  run_ctest --preset "$preset" || status=1
  wineserver -k 2>/dev/null || true
done

echo "== fuzz: every target for ${FUZZ_SECONDS:-60} s, under AddressSanitizer and UBSan"
fuzz/run.sh || status=1

# One closing line for the three test runs.
awk '{ total += $1; failed += $2; skipped += $3 } END { printf "summary: %d passed, %d failed, %d skipped\n", total - failed - skipped, failed, skipped }' "$summary"
exit $status
