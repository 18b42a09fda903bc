#!/usr/bin/env bash
# The musl clients (what OpenWrt ships; the static one is the drop-in
# build): x86-64 dynamic and static, and static for 32-bit ARM, 64-bit ARM
# and little-endian MIPS, the router families most OpenWrt devices use
# (big-endian MIPS has no musl in Debian). Each musl build runs its own
# script tests (footprint, hardening, format); then the glibc build of the same
# architecture runs its end-to-end suite, the valgrind and strace checks
# included, against that client. Needs the glibc builds of test.sh first:
# build/, build-arm-linux-gnueabihf/ and build-aarch64-linux-gnu/; the
# little-endian MIPS one is made here.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

scripts/install-deps.sh musl-tools
for arch in armhf arm64 mipsel; do
  if ! dpkg-query -W -f='${Status}' "musl-dev:$arch" 2>/dev/null | grep -q 'ok installed'; then
    dpkg --add-architecture "$arch"
    scripts/install-deps.sh "musl-dev:$arch"
  fi
done

# name toolchain static glibc-build excluded-labels
run_client() {
  local name=$1 toolchain=$2 static=$3 glibc_build=$4 excluded=$5
  local dir=build-musl-$name
  build_and_test "$dir" -DCMAKE_TOOLCHAIN_FILE="cmake/$toolchain.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DUPLINKD_STATIC="$static" -DBUILD_TESTING=ON
  # In the glibc build's folder, which the tests' sandbox can see.
  mkdir -p "$glibc_build/test-clients/$name"
  cp "$dir/uplinkd_cli" "$glibc_build/test-clients/$name/uplinkd_cli"
  UPLINKD_TEST_CLIENT="test-clients/$name/uplinkd_cli" \
    run_tests "$glibc_build" -L e2e -LE "$excluded"
}

# The load test runs on the drop-in client natively; under emulation and on
# the dynamic musl client it would repeat what the other runs prove.
# The tests of the fake platform library's client are the glibc build's own.
run_client x86_64 x86_64-linux-musl OFF build 'platform|load'
run_client x86_64-static x86_64-linux-musl ON build platform
run_client arm-static arm-linux-musleabihf ON build-arm-linux-gnueabihf 'platform|load'
run_client aarch64-static aarch64-linux-musl ON build-aarch64-linux-gnu 'platform|load'
# The glibc client of little-endian MIPS, and its end-to-end suite: the
# suite that the musl client then runs.
bash scripts/test-cross.sh mipsel-linux-gnu -L e2e -LE 'platform|load'
run_client mipsel-static mipsel-linux-musl ON build-mipsel-linux-gnu 'platform|load'
