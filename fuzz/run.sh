#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and UBSan) in their own
# build tree and runs each, side by side, for a bounded time. Any crash, leak or
# sanitizer report fails the run; the input that caused it is kept in the build tree.
#
# Settings (environment):
#   FUZZ_SECONDS    how long each target runs (default 60)
#   FUZZ_BUILD_DIR  the build tree (default build/fuzz)
#   FUZZ_CXX        the compiler (default clang++-16)
#   FUZZ_TARGETS    which targets (default: all of them)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-60}
build=${FUZZ_BUILD_DIR:-build/fuzz}
cxx=${FUZZ_CXX:-clang++-16}
targets=(${FUZZ_TARGETS:-fuzz_utf8 fuzz_follower fuzz_dispatch fuzz_arguments fuzz_opener})

cmake -S fuzz -B "$build" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" --target "${targets[@]}"

symbolizer=$(command -v llvm-symbolizer-16 || command -v llvm-symbolizer || true)
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
[[ -n "$symbolizer" ]] && export ASAN_SYMBOLIZER_PATH="$symbolizer"

pids=()
for target in "${targets[@]}"; do
  # New inputs go to the build tree; the seeds in the repository are only read.
  work="$build/corpus/$target"
  artifacts="$build/artifacts/$target/"
  mkdir -p "$work" "$artifacts"
  "$build/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$artifacts" "$work" "fuzz/corpus/$target" >"$build/$target.log" 2>&1 &
  pids+=($!)
done

status=0
for i in "${!targets[@]}"; do
  target=${targets[$i]}
  if wait "${pids[$i]}"; then
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$build/$target.log" | grep -o '[0-9]*$' || echo "?")
    echo "fuzz: $target passed ($runs runs in ${seconds} s)"
  else
    status=1
    echo "fuzz: $target FAILED; the input is in $build/artifacts/$target/, the log in $build/$target.log" >&2
    tail -n 40 "$build/$target.log" >&2
  fi
done
exit $status
