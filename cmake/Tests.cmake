# The tests, each with a CTest label that says what it needs and runs
# (ctest -L LABEL runs one kind, -LE LABEL leaves it out):
#   unit     a module's own tests, in process: no child programs, no root
#   system   real interfaces, network namespaces, the system log (root)
#   e2e      the built client, or the development daemon, as programs, in
#            private mount namespaces (root)
#   load     the load test (with e2e)
#   platform the client built against the fake platform library (with e2e)
#   package  what ships: documentation, install, footprint, source format
# Included by the top CMakeLists.txt after the targets they test.

if(UPLINKD_GTESTS)
  if(CMAKE_VERSION VERSION_LESS 3.22)
    message(FATAL_ERROR "The tests need CMake 3.22 or later (gtest_discover_tests with "
      "TEST_FILTER); -DBUILD_TESTING=OFF builds without them.")
  endif()
  # GoogleTest's own package file, else CMake's FindGTest. A cross build
  # finds neither for its target, the host's libgtest being of no use to its
  # programs: it builds Debian's sources instead, without the project's own
  # warning flags and definitions.
  find_package(GTest CONFIG QUIET)
  if(NOT GTest_FOUND)
    find_package(GTest QUIET)
  endif()
  if(NOT GTest_FOUND AND CMAKE_CROSSCOMPILING)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    get_directory_property(project_options COMPILE_OPTIONS)
    get_directory_property(project_definitions COMPILE_DEFINITIONS)
    set_directory_properties(PROPERTIES COMPILE_OPTIONS "" COMPILE_DEFINITIONS "")
    add_subdirectory(/usr/src/googletest ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    set_directory_properties(PROPERTIES
      COMPILE_OPTIONS "${project_options}" COMPILE_DEFINITIONS "${project_definitions}")
  elseif(NOT GTest_FOUND)
    find_package(GTest REQUIRED) # says what is missing
  endif()
  include(GoogleTest)

  # Where the tests find the build, as C string literals. Programs built for
  # the target run under the emulator in a cross build: its command goes in
  # word by word, so that a word with a space survives.
  function(uplinkd_c_string out text)
    string(REPLACE "\\" "\\\\" text "${text}")
    string(REPLACE "\"" "\\\"" text "${text}")
    set(${out} "${text}" PARENT_SCOPE)
  endfunction()
  uplinkd_c_string(UPLINKD_C_BUILD_DIR "${PROJECT_BINARY_DIR}")
  uplinkd_c_string(UPLINKD_C_SOURCE_DIR "${PROJECT_SOURCE_DIR}")
  uplinkd_c_string(UPLINKD_C_CMAKE "${CMAKE_COMMAND}")
  uplinkd_c_string(UPLINKD_C_C_COMPILER "${CMAKE_C_COMPILER}")
  uplinkd_c_string(UPLINKD_C_TOOLCHAIN_FILE "${CMAKE_TOOLCHAIN_FILE}")
  uplinkd_c_string(UPLINKD_C_BUILD_TYPE "${CMAKE_BUILD_TYPE}")
  uplinkd_c_string(UPLINKD_C_NM "${CMAKE_NM}")
  uplinkd_c_string(UPLINKD_C_READELF "${CMAKE_READELF}")
  set(UPLINKD_C_EMULATOR_ARGV "")
  foreach(word IN LISTS CMAKE_CROSSCOMPILING_EMULATOR)
    uplinkd_c_string(word "${word}")
    string(APPEND UPLINKD_C_EMULATOR_ARGV "\"${word}\", ")
  endforeach()
  configure_file(tests/support/test_config.h.in ${PROJECT_BINARY_DIR}/generated/test_config.h
    @ONLY)

  # The tests' helpers, a file for each job (tests/support/).
  add_library(uplinkd_test_support STATIC
    tests/support/client.cpp
    tests/support/files.cpp
    tests/support/install.cpp
    tests/support/man_page.cpp
    tests/support/paths.cpp
    tests/support/process.cpp
    tests/support/require.cpp
    tests/support/sandbox.cpp
    tests/support/sim.cpp
    tests/support/sim_fixture.cpp
    tests/support/stdout_capture.cpp
    tests/support/syslog_capture.cpp
    tests/support/text.cpp
    tests/support/trace.cpp)
  target_include_directories(uplinkd_test_support
    PUBLIC tests/support
    PRIVATE ${PROJECT_BINARY_DIR}/generated)
  target_link_libraries(uplinkd_test_support PUBLIC GTest::gtest)

  add_executable(uplinkd_unit_tests
    apps/uplinkd/utils_test.cpp
    apps/uplinkd/ctrl_test.cpp
    tools/uplinkd-sim/sim_daemon_test.cpp
    tools/uplinkd-sim/sim_queue_test.cpp
    # In front of the C library's waits, clock and allocator: in this
    # binary alone.
    tests/support/recorded_waits.cpp
    tests/support/failing_allocations.cpp)
  # The utility module calls log_message, which the client's module defines:
  # the client's library must follow it on the link line.
  target_link_libraries(uplinkd_unit_tests PRIVATE uplinkd_utils uplinkd_cli_core
    uplinkd_sim_core uplinkd_test_support GTest::gtest_main ${CMAKE_DL_LIBS})
  # A wait that never ends (a give-up that never comes, say) fails its test
  # within minutes instead of holding the run: seconds are the rule, even
  # under the emulator on a busy machine.
  gtest_discover_tests(uplinkd_unit_tests DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS unit TIMEOUT 300)

  # Private network namespaces and their own /dev/log.
  add_executable(uplinkd_system_tests
    apps/uplinkd/utils_net_test.cpp
    apps/uplinkd/cli_log_test.cpp)
  target_link_libraries(uplinkd_system_tests PRIVATE uplinkd_utils uplinkd_cli_core
    uplinkd_test_support GTest::gtest_main)
  # The platform stand-in's own tests, where this build makes it (a device
  # build links the device's library instead). Its commands are child
  # programs.
  if(TARGET uplinkd_zeb)
    target_sources(uplinkd_system_tests PRIVATE platform/zeb_test.cpp)
    target_link_libraries(uplinkd_system_tests PRIVATE uplinkd_zeb)
  endif()
  gtest_discover_tests(uplinkd_system_tests DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS system TIMEOUT 300)

  # The documentation against the program's own table, and the install.
  add_executable(uplinkd_package_tests tests/docs_test.cpp tests/package_test.cpp)
  target_link_libraries(uplinkd_package_tests PRIVATE uplinkd_cli_core uplinkd_test_support
    GTest::gtest_main)
  add_dependencies(uplinkd_package_tests uplinkd_cli)
  if(UPLINKD_SANITIZE)
    target_compile_definitions(uplinkd_package_tests PRIVATE UPLINKD_SANITIZED=1)
  endif()
  gtest_discover_tests(uplinkd_package_tests DISCOVERY_MODE PRE_TEST PROPERTIES LABELS package)

  add_executable(uplinkd_e2e_tests
    apps/uplinkd/cli_test.cpp
    tests/docs_client_test.cpp
    tests/process_test.cpp
    tools/uplinkd-sim/uplinkd_sim_test.cpp)
  target_link_libraries(uplinkd_e2e_tests PRIVATE uplinkd_cli_core uplinkd_test_support
    GTest::gtest_main)
  add_dependencies(uplinkd_e2e_tests uplinkd_cli uplinkd-sim)
  if(UPLINKD_SANITIZE OR CMAKE_CROSSCOMPILING)
    # valgrind and strace would see the sanitizer's runtime or the emulator,
    # not the client: the native release build runs those checks.
    target_compile_definitions(uplinkd_e2e_tests PRIVATE UPLINKD_NO_TRACE_CHECKS=1)
  endif()
  set(e2e_environment "")
  if(UPLINKD_TEST_CLIENT)
    set(e2e_environment ENVIRONMENT UPLINKD_TEST_CLIENT=${UPLINKD_TEST_CLIENT})
  endif()
  # Tests with a second label are added by name (uplinkd_e2e_test), apart
  # from the discovery: it gives every test it finds the same labels.
  gtest_discover_tests(uplinkd_e2e_tests DISCOVERY_MODE PRE_TEST
    TEST_FILTER "-CliEndToEnd.ManyClients*:CliEndToEnd.PlatformLibrary*"
    PROPERTIES LABELS e2e TIMEOUT 900 ${e2e_environment})
  # One test of the end-to-end binary, with its labels.
  function(uplinkd_e2e_test name labels)
    add_test(NAME ${name} COMMAND uplinkd_e2e_tests --gtest_filter=${name})
    set_tests_properties(${name} PROPERTIES LABELS "${labels}"
      SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]" ${e2e_environment})
  endfunction()
  uplinkd_e2e_test(CliEndToEnd.ManyClientsAtOnceEachGetTheirOwnReply "e2e;load")

  # A client built against a fake of the device's platform library, the way
  # a firmware build links the device's own: the release and cross builds
  # check that the library gets the client's calls, and run each kind of
  # command on that client beside the build's own. (A sanitizer's runtime
  # would have to come first, before the library: those builds leave it
  # out.)
  if(NOT UPLINKD_SANITIZE AND NOT UPLINKD_FUZZ)
    add_library(uplinkd_fake_platform SHARED tests/testdata/fake_platform/zeb_runtime.c)
    set(UPLINKD_PLATFORM_CLIENT platform-client/uplinkd_cli)
    set(toolchain_arg "")
    if(CMAKE_TOOLCHAIN_FILE)
      set(toolchain_arg -DCMAKE_TOOLCHAIN_FILE:FILEPATH=${CMAKE_TOOLCHAIN_FILE})
    endif()
    include(ExternalProject)
    ExternalProject_Add(uplinkd_platform_client
      SOURCE_DIR ${PROJECT_SOURCE_DIR}
      BINARY_DIR ${PROJECT_BINARY_DIR}/platform-client
      # The library is found beside the build wherever the tests mount it.
      CMAKE_CACHE_ARGS ${toolchain_arg}
        -DCMAKE_BUILD_TYPE:STRING=${CMAKE_BUILD_TYPE}
        -DBUILD_TESTING:BOOL=OFF
        -DUPLINKD_WERROR:BOOL=${UPLINKD_WERROR}
        -DUPLINKD_HARDENING:BOOL=${UPLINKD_HARDENING}
        -DUPLINKD_PLATFORM_LIBRARY:FILEPATH=$<TARGET_FILE:uplinkd_fake_platform>
        -DUPLINKD_PLATFORM_INCLUDE_DIR:PATH=${PROJECT_SOURCE_DIR}/tests/testdata/fake_platform
        -DUPLINKD_PLATFORM_HEADER:STRING=zeb_runtime.h
        -DCMAKE_BUILD_RPATH:STRING=$ORIGIN/..
      BUILD_COMMAND ${CMAKE_COMMAND} --build . --target uplinkd_cli
      INSTALL_COMMAND ""
      BUILD_ALWAYS ON
      DEPENDS uplinkd_fake_platform)
    add_dependencies(uplinkd_e2e_tests uplinkd_platform_client)
    target_compile_definitions(uplinkd_e2e_tests PRIVATE
      UPLINKD_PLATFORM_CLIENT="${UPLINKD_PLATFORM_CLIENT}")
    uplinkd_e2e_test(CliEndToEnd.PlatformLibraryGetsTheChannelsAllocationAndRelease
      "e2e;platform")
  endif()

  # What the unit label runs, built alone (the Debian package build runs
  # the unit tests).
  add_custom_target(uplinkd_unit)
  add_dependencies(uplinkd_unit uplinkd_unit_tests)

  # The fuzz harnesses' corpora and past findings, replayed (cmake/Fuzz.cmake).
  if(NOT UPLINKD_FUZZ)
    foreach(harness ${UPLINKD_FUZZ_HARNESSES})
      set(inputs ${PROJECT_SOURCE_DIR}/fuzz/corpus/${harness})
      if(EXISTS ${PROJECT_SOURCE_DIR}/fuzz/regressions/${harness})
        list(APPEND inputs ${PROJECT_SOURCE_DIR}/fuzz/regressions/${harness})
      endif()
      add_test(NAME fuzz_inputs_${harness} COMMAND fuzz_${harness} ${inputs})
      set_tests_properties(fuzz_inputs_${harness} PROPERTIES LABELS unit)
      add_dependencies(uplinkd_unit fuzz_${harness})
    endforeach()
  endif()
endif()

if(BUILD_TESTING)
  if(NOT UPLINKD_SANITIZE AND NOT UPLINKD_FUZZ)
    # The client's stripped size budget, bytes, by target (processor, C
    # library, static), for hardened release builds: the measured size,
    # which bench/RESULTS.md records, rounded up to the next 4 KiB step
    # above it. The file size moves in page steps, the linker paging the
    # read-only, code, RELRO and read-write parts apart. An unknown target
    # has no budget and fails the test.
    set(budgets arm-glibc=16384 arm-musl=16384 arm-musl-static=36864 aarch64-glibc=24576
      aarch64-musl-static=61440 mips-glibc=20480 mipsel-glibc=20480 mipsel-musl-static=65536
      x86_64-glibc=28672 x86_64-musl=28672 x86_64-musl-static=53248)
    set(key ${CMAKE_SYSTEM_PROCESSOR}-${UPLINKD_LIBC})
    if(UPLINKD_STATIC)
      string(APPEND key -static)
    endif()
    set(budget "no budget for ${key}")
    if(";${budgets};" MATCHES ";${key}=([0-9]+);")
      set(budget ${CMAKE_MATCH_1})
    endif()
    # Other configurations: no size check (0).
    add_test(NAME uplinkd_cli_footprint
      COMMAND sh ${PROJECT_SOURCE_DIR}/scripts/check_footprint.sh $<TARGET_FILE:uplinkd_cli>
        ${CMAKE_READELF} ${CMAKE_NM} ${CMAKE_STRIP} "$<IF:$<CONFIG:Release>,${budget},0>")
    set_tests_properties(uplinkd_cli_footprint PROPERTIES LABELS package)

    # What the client's ELF must show, in each configuration: what the script
    # finds in a probe, a C++ function in a C program built as the client is.
    # Where musl's folder can start static PIEs, a static client that should
    # be one is held to it, whatever the probe gives.
    set(probe ${PROJECT_BINARY_DIR}/CMakeFiles/uplinkd-hardening)
    # (printf is checked from _FORTIFY_SOURCE=2 on, where the compiler and the
    # C library make it so: not clang's C++ with glibc 2.36.)
    file(WRITE ${probe}/probe.cpp "#include <stdio.h>\nextern \"C\" int probe(const char *s)"
      " { char b[64]; return printf(\"%d %s %p\", 1, s, (void *)b); }\n")
    file(WRITE ${probe}/main.c "int probe(const char *s);\n"
      "int main(int argc, char **argv) { return probe(argv[argc - 1]); }\n")
    get_target_property(client_options uplinkd_cli LINK_OPTIONS)
    get_filename_component(musl_dir "${UPLINKD_MUSL_SPECS}" DIRECTORY)
    set(target_type "${CMAKE_TRY_COMPILE_TARGET_TYPE}")
    set(promised_configs "")
    foreach(config IN LISTS UPLINKD_CONFIGS)
      string(TOUPPER "${config}" key)
      set(CMAKE_TRY_COMPILE_CONFIGURATION "${config}")
      set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
      try_compile(UPLINKD_PROBE_COMPILED ${probe}/build ${probe}/probe.cpp
        COMPILE_DEFINITIONS ${UPLINKD_LEAN_FLAGS} COPY_FILE ${probe}/libprobe-${key}.a)
      set(CMAKE_TRY_COMPILE_TARGET_TYPE EXECUTABLE)
      separate_arguments(options UNIX_COMMAND "${CMAKE_EXE_LINKER_FLAGS_${key}}")
      try_compile(UPLINKD_PROBE_LINKED ${probe}/build ${probe}/main.c
        LINK_OPTIONS ${options} ${client_options} LINK_LIBRARIES ${probe}/libprobe-${key}.a
        COPY_FILE ${probe}/probe-${key})
      if(NOT UPLINKD_PROBE_COMPILED OR NOT UPLINKD_PROBE_LINKED)
        message(FATAL_ERROR "uplinkd: the hardening probe does not build: see CMakeError.log")
      endif()
      execute_process(COMMAND sh ${PROJECT_SOURCE_DIR}/scripts/check_hardening.sh
        ${probe}/probe-${key} ${CMAKE_READELF} ${CMAKE_NM} "relro,bindnow,noexecstack,pie,\
static-pie,stack-protector,fortify,x86-ibt,x86-shstk,aarch64-bti,aarch64-pac"
        ${probe}/libprobe-${key}.a OUTPUT_VARIABLE checked ERROR_QUIET)
      string(REGEX MATCHALL "(^|\n)ok [a-z0-9-]+" promises "${checked}")
      string(REGEX REPLACE "(^|\n)ok " "" promises "${promises}")
      if(UPLINKD_STATIC AND UPLINKD_HARDENED AND UPLINKD_PIE STREQUAL "-pie"
          AND EXISTS "${musl_dir}/rcrt1.o")
        list(APPEND promises static-pie bindnow)
        list(REMOVE_DUPLICATES promises)
      endif()
      message(STATUS "uplinkd: the client's ELF must show (${config}): ${promises}")
      string(REPLACE ";" "," promises "${promises}")
      if(promises)
        list(APPEND promised_configs "${config}")
        string(APPEND promises_by_config "$<$<CONFIG:${config}>:${promises}>")
      endif()
    endforeach()
    unset(CMAKE_TRY_COMPILE_CONFIGURATION)
    set(CMAKE_TRY_COMPILE_TARGET_TYPE "${target_type}")
    if(promised_configs)
      set(own_objects $<TARGET_OBJECTS:uplinkd_cli> $<TARGET_FILE:uplinkd_cli_core>
        $<TARGET_FILE:uplinkd_ctrl> $<TARGET_FILE:uplinkd_utils>)
      if(UPLINKD_STAND_IN)
        list(APPEND own_objects $<TARGET_FILE:${UPLINKD_STAND_IN}>)
      endif()
      set(configurations "")
      if(UPLINKD_MULTI_CONFIG)
        set(configurations CONFIGURATIONS ${promised_configs})
      endif()
      add_test(NAME uplinkd_cli_hardening ${configurations}
        COMMAND sh ${PROJECT_SOURCE_DIR}/scripts/check_hardening.sh $<TARGET_FILE:uplinkd_cli>
          ${CMAKE_READELF} ${CMAKE_NM} "${promises_by_config}" ${own_objects})
      set_tests_properties(uplinkd_cli_hardening PROPERTIES LABELS package)
    endif()
  endif()
  find_program(CLANG_FORMAT clang-format)
  if(CLANG_FORMAT)
    file(GLOB_RECURSE UPLINKD_SOURCES CONFIGURE_DEPENDS
      ${PROJECT_SOURCE_DIR}/apps/*.cpp ${PROJECT_SOURCE_DIR}/apps/*.h ${PROJECT_SOURCE_DIR}/apps/*.c
      ${PROJECT_SOURCE_DIR}/platform/*.cpp ${PROJECT_SOURCE_DIR}/platform/*.h
      ${PROJECT_SOURCE_DIR}/tools/*.cpp ${PROJECT_SOURCE_DIR}/tools/*.h
      ${PROJECT_SOURCE_DIR}/tests/*.cpp ${PROJECT_SOURCE_DIR}/tests/*.h
      ${PROJECT_SOURCE_DIR}/tests/*.c
      ${PROJECT_SOURCE_DIR}/fuzz/*.cpp ${PROJECT_SOURCE_DIR}/fuzz/*.h)
    add_test(NAME source_format
      COMMAND ${CLANG_FORMAT} --dry-run --Werror ${UPLINKD_SOURCES})
    set_tests_properties(source_format PROPERTIES LABELS package)
  endif()
endif()

# Packaging. The Package tests build the modules against the fake platform
# library too, where this build has it. The builders' tests
# (tests/packaging_test.cpp: OpenWrt's SDK, Debian's package tools) build a
# copy of the tree with their own settings, whatever this build's: the
# native release build runs them.
if(UPLINKD_GTESTS)
  if(TARGET uplinkd_fake_platform)
    target_compile_definitions(uplinkd_package_tests PRIVATE
      UPLINKD_FAKE_PLATFORM_LIBRARY="$<TARGET_FILE:uplinkd_fake_platform>")
    add_dependencies(uplinkd_package_tests uplinkd_fake_platform)
  endif()
  if(NOT CMAKE_CROSSCOMPILING AND NOT UPLINKD_SANITIZE AND NOT UPLINKD_FUZZ)
    add_executable(uplinkd_packaging_tests tests/packaging_test.cpp)
    target_link_libraries(uplinkd_packaging_tests PRIVATE uplinkd_test_support GTest::gtest_main)
    # The version the packages must carry.
    target_compile_definitions(uplinkd_packaging_tests PRIVATE
      UPLINKD_PROJECT_VERSION="${PROJECT_VERSION}")
    # The native client's listing and the development daemon.
    add_dependencies(uplinkd_packaging_tests uplinkd_cli uplinkd-sim)
    gtest_discover_tests(uplinkd_packaging_tests DISCOVERY_MODE PRE_TEST
      PROPERTIES LABELS package)
  endif()
endif()
