# The libFuzzer harnesses (scripts/fuzz.sh runs them). A fuzzing build
# (UPLINKD_FUZZ, clang) links them with libFuzzer; a test build links them
# with a main() that replays their seed corpora and past findings, which
# cmake/Tests.cmake runs as tests. Included by the top CMakeLists.txt.
if(UPLINKD_GTESTS OR UPLINKD_FUZZ)
  set(UPLINKD_FUZZ_HARNESSES reply args shell)
  # With the tests' standard output kept in memory, which the harnesses
  # share with the unit tests.
  add_library(uplinkd_fuzz_support STATIC fuzz/fuzz_support.cpp tests/support/stdout_capture.cpp)
  target_include_directories(uplinkd_fuzz_support PUBLIC tests/support)
  target_link_libraries(uplinkd_fuzz_support PUBLIC uplinkd_ctrl)
  foreach(harness ${UPLINKD_FUZZ_HARNESSES})
    if(UPLINKD_FUZZ)
      add_executable(fuzz_${harness} fuzz/fuzz_${harness}.cpp)
      target_link_options(fuzz_${harness} PRIVATE -fsanitize=fuzzer)
    else()
      # Without libFuzzer: the seed corpus and past findings as regression cases.
      add_executable(fuzz_${harness} fuzz/fuzz_${harness}.cpp fuzz/fuzz_inputs_main.cpp)
    endif()
    target_link_libraries(fuzz_${harness} PRIVATE uplinkd_fuzz_support uplinkd_utils
      uplinkd_cli_core)
  endforeach()
endif()
