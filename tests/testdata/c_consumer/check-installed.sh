#!/bin/sh
# Builds consumer.c against the installed modules (libuplinkd-dev) both
# ways a build takes them, with pkg-config (--static: the modules are
# static libraries) and with CMake's find_package(uplinkd), runs each
# program and compares what it prints with expected-output. Usage:
#   check-installed.sh OUTPUT_FOLDER
# The environment may point it elsewhere: CC, the C compiler;
# PKG_CONFIG_PATH and PKG_CONFIG_SYSROOT_DIR, pkg-config's; CMAKE_PREFIX_PATH,
# find_package's; CONSUMER_CMAKE_OPTIONS, more for cmake (a cross build's
# system); CONSUMER_VERSION, the version find_package asks for (1.0);
# CONSUMER_RUN, a command in front of each program (an emulator).
set -eu
out=${1:?usage: check-installed.sh OUTPUT_FOLDER}
here=$(cd "$(dirname "$0")" && pwd)
cc=${CC:-cc}

# Output only on failure: the log of the step that failed.
quiet() {
  log=$1
  shift
  "$@" >"$log" 2>&1 || { cat "$log" >&2; return 1; }
}

# shellcheck disable=SC2086 # words of flags and options
{
  flags=$(pkg-config --static --cflags --libs uplinkd)
  quiet "$out/pkg-config.log" $cc -std=c99 -Wall -Wextra -Werror -pedantic \
    -o "$out/pkg-config-consumer" "$here/consumer.c" $flags
  quiet "$out/cmake.log" cmake -S "$here" -B "$out/cmake" -DCMAKE_C_COMPILER="$cc" \
    -DUPLINKD_REQUIRED_VERSION="${CONSUMER_VERSION:-1.0}" ${CONSUMER_CMAKE_OPTIONS:-}
  quiet "$out/cmake-build.log" cmake --build "$out/cmake"
}

for program in "$out/pkg-config-consumer" "$out/cmake/consumer"; do
  # shellcheck disable=SC2086 # the emulator's words
  ${CONSUMER_RUN:-} "$program" >"$out/output"
  cmp -s "$out/output" "$here/expected-output" ||
    { echo "$program printed:" >&2; cat "$out/output" >&2; exit 1; }
done
echo "ok: the C consumer built with pkg-config and with find_package, and ran"
