#!/usr/bin/env bash
# Cross-builds everything for the router's 32-bit ARM (arm-linux-gnueabihf)
# and runs the whole test suite under qemu's user-mode emulator: unit tests,
# the end-to-end tests of the ARM client against the ARM development daemon,
# and the network-query tests.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh cmake make g++-arm-linux-gnueabihf qemu-user googletest \
  binutils util-linux iproute2 bridge-utils clang-format mandoc strace pkgconf

cmake -S . -B build-arm -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabihf.cmake \
  -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON
cmake --build build-arm -j "$(nproc)"
(cd build-arm && ctest -j 8 --output-on-failure)
