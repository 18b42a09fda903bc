#!/usr/bin/env bash
# The end-to-end suite on a machine that other work keeps busy: eight busy
# processes per core at the tests' own priority, and ctest's usual -j 8,
# natively and for the router's 32-bit ARM under qemu, where waits stretch
# most. The tests assert a wait by the time the client asks of the kernel,
# and bound the clock only with seconds of room; this run is the guard that
# they keep passing where the clock is slow. By hand, as root (not in CI).
# usage: test-under-load.sh [ROUNDS]   (each round runs both suites)
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh
rounds=${1:-1}
triplet=arm-linux-gnueabihf

scripts/install-deps.sh cmake make g++ binutils util-linux libgtest-dev googletest iproute2 \
  bridge-utils valgrind strace mandoc pkgconf clang-format qemu-user "g++-$triplet"

# Built before the load starts: the load is for the tests, not the compiler.
build build -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON
build "build-$triplet" -DCMAKE_TOOLCHAIN_FILE="cmake/$triplet.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON

busy=()
stop_load() {
  if [ ${#busy[@]} -gt 0 ]; then
    kill "${busy[@]}" 2>/dev/null || true
    wait "${busy[@]}" 2>/dev/null || true
  fi
}
trap stop_load EXIT
for _ in $(seq $((8 * $(nproc)))); do
  sh -c 'while :; do :; done' &
  busy+=($!)
done
echo "test-under-load: ${#busy[@]} busy processes on $(nproc) cores"

# The 2,000-run load test is left out: under this load and the emulator it
# measures the machine, not the client.
for round in $(seq "$rounds"); do
  echo "test-under-load: round $round of $rounds"
  run_tests build -L e2e -LE load
  run_tests "build-$triplet" -L e2e -LE load
done
