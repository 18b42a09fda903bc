# The libFuzzer harnesses (scripts/fuzz.sh runs them). A fuzzing build
# (UPLINKD_FUZZ, clang) links them with libFuzzer; a test build links them
# with a main() that replays their seed corpora and past findings, which
# cmake/Tests.cmake runs as tests. Included by the top CMakeLists.txt.
if(UPLINKD_GTESTS OR UPLINKD_FUZZ)
  # Standard output kept in memory, for the unit tests and the fuzz harnesses.
  add_library(uplinkd_stdout_capture STATIC tests/support/stdout_capture.cpp)
  target_include_directories(uplinkd_stdout_capture PUBLIC tests/support)

  set(UPLINKD_FUZZ_HARNESSES reply args shell)
  add_library(uplinkd_fuzz_support STATIC fuzz/fuzz_support.cpp)
  target_link_libraries(uplinkd_fuzz_support PUBLIC uplinkd_ctrl uplinkd_stdout_capture)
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
