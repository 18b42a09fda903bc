#!/usr/bin/env bash
# Static analysis of what ships (apps/uplinkd, platform/) and the development
# daemon (tools/uplinkd-sim): clang-tidy with the checks of .clang-tidy, and
# clang's static analyzer through scan-build. Any finding fails the run.
# usage: scripts/analyze.sh [BUILD-ROOT]   (default build-analyze)
set -euo pipefail
cd "$(dirname "$0")/.."
root=${1:-build-analyze}

scripts/install-deps.sh cmake make clang clang-tidy clang-tools

# The programs and their libraries alone, as clang builds them: the tests are
# left out of the compile commands, and so out of the analysis.
rm -rf "$root"
CC=clang CXX=clang++ cmake -S . -B "$root/tidy" -DCMAKE_BUILD_TYPE=Debug -DBUILD_TESTING=OFF \
  -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
mapfile -t sources < <(sed -n 's/^ *"file": "\(.*\)",\{0,1\}$/\1/p' "$root/tidy/compile_commands.json")
[ ${#sources[@]} -gt 0 ] || { echo "analyze: no sources in the compile commands" >&2; exit 1; }
echo "analyze: clang-tidy over ${#sources[@]} files"
# A file per clang-tidy run: clang-tidy 14's va_list check carries state from
# one file to the next within a run, and then reports a va_list that
# va_start did set up.
# (clang's count of the warnings that the checks left out is noise here.)
printf '%s\0' "${sources[@]}" |
  xargs -0 -n 1 -P "$(nproc)" clang-tidy --quiet -p "$root/tidy" 2>&1 |
  { grep -Ev '^[0-9]+ warnings? generated\.$' || true; }

# scan-build puts its analyzer in front of the compilers that CMake records
# at configure time, so both steps run under it.
echo "analyze: scan-build"
scan-build -o "$root/scan-build" cmake -S . -B "$root/scan" -DCMAKE_BUILD_TYPE=Debug \
  -DBUILD_TESTING=OFF >/dev/null
scan-build -o "$root/scan-build" --status-bugs \
  cmake --build "$root/scan" -j "$(nproc)" --target uplinkd_shipped uplinkd-sim
