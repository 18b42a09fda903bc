# Shared by the test scripts; sourced, from the root of the tree.

# build_and_test DIR [CMAKE ARGUMENTS...] [-- CTEST ARGUMENTS...]
# Configures the tree into DIR with the CMake arguments, builds everything,
# and runs the tests that the CTest arguments select (all by default; by
# label: -L unit, -LE load, see cmake/Tests.cmake). Warnings are errors in
# the project's own builds.
build_and_test() {
  local dir=$1
  shift
  local cmake_args=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do
    cmake_args+=("$1")
    shift
  done
  if [ $# -gt 0 ]; then
    shift
  fi
  build "$dir" "${cmake_args[@]}"
  run_tests "$dir" "$@"
}

# build DIR [CMAKE ARGUMENTS...]
# Configures the tree into DIR with the CMake arguments and builds
# everything, warnings as errors.
build() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -DUPLINKD_WERROR=ON "$@"
  cmake --build "$dir" -j "$(nproc)"
}

# run_tests DIR [CTEST ARGUMENTS...]
# Runs the tests of an existing build in DIR. Most tests wait on timers (5
# and 10 second waits), so more run at once than there are cores.
run_tests() {
  local dir=$1
  shift
  (cd "$dir" && ctest -j 8 --output-on-failure "$@")
}
