#!/usr/bin/env bash
# Cross-builds everything for one router target (a toolchain file in cmake/,
# named by its triplet) and runs the whole test suite under qemu's user-mode
# emulator: unit tests, the end-to-end tests of that target's client against
# that target's development daemon, and the network-query tests.
# usage: test-cross.sh TRIPLET [CTEST ARGUMENTS...]
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh
triplet=$1
shift

scripts/install-deps.sh cmake make "g++-$triplet" qemu-user googletest binutils util-linux \
  iproute2 bridge-utils clang-format mandoc strace pkgconf tmux bash-completion

build_and_test "build-$triplet" -DCMAKE_TOOLCHAIN_FILE="cmake/$triplet.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON -- "$@"
