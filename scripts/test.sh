#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the static
# analysis, each fuzz harness for a bounded time, then the whole suite in a
# release build, the coverage round, the suite again with
# AddressSanitizer and UndefinedBehaviorSanitizer, with Debian's clang,
# with Debian's and with OpenWrt's build flags, and again built for each
# router target under emulation (32-bit ARM, 64-bit ARM, big-endian MIPS);
# last, the end-to-end suites against the musl clients.
#
# scripts/test.sh --quick is the check after a change: the release build's
# suite without the builders' package tests and the load test, with only
# the packages that it needs, in minutes.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

quick=
case "${1:-}" in
--quick) quick=yes ;;
"") ;;
*)
  echo "usage: scripts/test.sh [--quick]" >&2
  exit 2
  ;;
esac

# What the release build's suite needs, the builders' package tests aside.
scripts/install-deps.sh cmake make g++ binutils util-linux libgtest-dev clang-format \
  iproute2 bridge-utils valgrind strace mandoc pkgconf tmux bash-completion

# The builders' tests build trees of their own with their own compilers and
# flags, whatever this build's: the first release build runs them, the
# other native builds leave them out.
builders_tests='^(DebianPackage|Table/(OpenWrtBuild|BuilderConfigurations))\.'
release=(-DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON)

if [ -n "$quick" ]; then
  build build "${release[@]}"
  run_tests build -E "$builders_tests" -LE load
  exit 0
fi

# Debian's clang (its own round, and the builders' configurations). The
# release build's package tests also build the OpenWrt recipe (Ninja, the
# ARM compilers with musl, patch) and the Debian packages, native and
# armhf, and the client in builders' configurations (Ninja, clang, the
# AArch64 compiler).
scripts/install-deps.sh clang build-essential debhelper dpkg-dev lintian git ninja-build \
  qemu-user patch crossbuild-essential-armhf libc6-dev:armhf musl-dev:armhf g++-aarch64-linux-gnu

# Static analysis (clang-tidy with .clang-tidy's checks, and scan-build)
# of what ships and the development daemon: any finding fails.
bash scripts/analyze.sh

bash scripts/fuzz.sh 20
build_and_test build "${release[@]}"
# Every line and branch of what ships run by the tests or excluded in place
# with its reason, and the development daemon's lines at 95% or more.
bash scripts/coverage.sh
build_and_test build-sanitize -DCMAKE_BUILD_TYPE=Debug -DUPLINKD_SANITIZE=ON -DBUILD_TESTING=ON
# Debian's clang: its warnings, and what its toolchain delivers (its C++
# calls none of glibc's checked functions).
(
  export CC=clang CXX=clang++
  build_and_test build-clang "${release[@]}" -- -E "$builders_tests"
)
# As distributions and firmware builders build it, with their flags in the
# environment: Debian's (dpkg-buildflags, hardening=+all, build type None)
# and OpenWrt's target flags (its optimisation in CFLAGS, -DNDEBUG alone as
# the release flags). The suite, the builders' tests aside, passes on both.
(
  eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"
  build_and_test build-debian-flags -DCMAKE_BUILD_TYPE=None -DBUILD_TESTING=ON \
    -- -E "$builders_tests"
)
(
  export CFLAGS="-Os -pipe -fstack-protector -D_FORTIFY_SOURCE=1 -Wformat -Werror=format-security"
  export CXXFLAGS="$CFLAGS" LDFLAGS="-Wl,-z,now -Wl,-z,relro"
  build_and_test build-openwrt-flags -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS_RELEASE=-DNDEBUG \
    -DCMAKE_CXX_FLAGS_RELEASE=-DNDEBUG -DBUILD_TESTING=ON -- -E "$builders_tests"
)
bash scripts/test-cross.sh arm-linux-gnueabihf
# The 2,000-run load test proves the kernel's routing of datagrams between
# clients named by pid; it runs natively, with the sanitizers and on the
# router's ARM. On the other targets it would prove the same again, slowly.
bash scripts/test-cross.sh aarch64-linux-gnu -LE load
bash scripts/test-cross.sh mips-linux-gnu -LE load
bash scripts/test-musl.sh
