# The coverage build (UPLINKD_COVERAGE, scripts/coverage.sh). A program
# writes its counts when it returns from main() or calls exit(); one that
# ends by _exit() or by a signal it raises would lose them. Every program of
# this build has its calls of _exit() and raise() go through a wrapper that
# writes the counts first (tests/support/coverage_flush.c). What ships is not
# built this way: the wrapper is linked into the coverage build alone.
# Included by the top CMakeLists.txt after every target.
add_library(uplinkd_coverage_flush OBJECT tests/support/coverage_flush.c)
get_directory_property(uplinkd_targets BUILDSYSTEM_TARGETS)
foreach(target IN LISTS uplinkd_targets)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    target_sources(${target} PRIVATE $<TARGET_OBJECTS:uplinkd_coverage_flush>)
    target_link_options(${target} PRIVATE -Wl,--wrap=_exit -Wl,--wrap=raise)
  endif()
endforeach()
