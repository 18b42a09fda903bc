#!/usr/bin/env bash
# Builds the libFuzzer harnesses with clang and runs each for a bounded time
# (seconds per harness, default 20) on top of its seed corpus. A finding
# fails the run and leaves its input in build-fuzz/findings/; copy it into
# fuzz/regressions/<harness>/ once fixed, so every build replays it.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}

scripts/install-deps.sh clang libclang-rt-dev cmake make
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DUPLINKD_FUZZ=ON -DBUILD_TESTING=OFF \
  -DUPLINKD_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz -j "$(nproc)" >/dev/null

declare -A max_len=([reply]=70000 [args]=4096 [shell]=256)
mkdir -p build-fuzz/findings
status=0
for harness in reply args shell; do
  mkdir -p "build-fuzz/corpus/$harness"
  inputs=("build-fuzz/corpus/$harness" "fuzz/corpus/$harness")
  [ -d "fuzz/regressions/$harness" ] && inputs+=("fuzz/regressions/$harness")
  log="build-fuzz/fuzz_$harness.log"
  if ./build-fuzz/fuzz_"$harness" -max_total_time="$seconds" -max_len="${max_len[$harness]}" \
      -artifact_prefix="build-fuzz/findings/$harness-" -print_final_stats=1 \
      "${inputs[@]}" >"$log" 2>&1; then
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "fuzz_$harness: $execs executions in ${seconds}s, no findings"
  else
    echo "fuzz_$harness: FINDING, see $log"
    tail -n 30 "$log"
    status=1
  fi
done
exit $status
