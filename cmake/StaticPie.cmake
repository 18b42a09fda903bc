# How the static client (musl) links, after the builder's flags: a static
# PIE where the programs are the project's PIEs and the C library can start
# one (rcrt1.o), else a plain static program. Debian's musl-gcc specs start
# every program with Scrt1.o and name musl's loader (-static-pie alone gives
# a dynamic program): specs of the build's own start them with rcrt1.o.

# Whether these link options make a static PIE that starts: ET_DYN without
# interpreter, run (where it can) through a pointer that it relocates.
function(uplinkd_try_static_pie out)
  set(CMAKE_TRY_COMPILE_TARGET_TYPE EXECUTABLE)
  set(dir ${PROJECT_BINARY_DIR}/CMakeFiles/uplinkd-static-pie)
  file(WRITE ${dir}/main.c "static int zero(void) { return 0; }\n"
    "int (*const relocated)(void) = zero;\nint main(void) { return relocated(); }\n")
  try_compile(UPLINKD_STATIC_PIE_LINKED ${dir}/build ${dir}/main.c LINK_OPTIONS ${ARGN}
    COPY_FILE ${dir}/main)
  set(${out} OFF PARENT_SCOPE)
  if(UPLINKD_STATIC_PIE_LINKED)
    execute_process(COMMAND ${CMAKE_READELF} -hlW ${dir}/main OUTPUT_VARIABLE elf)
    set(status 0)
    if(NOT CMAKE_CROSSCOMPILING OR CMAKE_CROSSCOMPILING_EMULATOR)
      execute_process(COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} ${dir}/main
        RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
    endif()
    if(elf MATCHES "Type: +DYN" AND NOT elf MATCHES "INTERP" AND status EQUAL 0)
      set(${out} ON PARENT_SCOPE)
    endif()
  endif()
endfunction()

set(options -static)
if(UPLINKD_HARDENED AND UPLINKD_PIE STREQUAL "-pie")
  uplinkd_try_static_pie(works -static-pie)
  if(works)
    set(options -static-pie)
  endif()
  # Else beside the driver's start file for PIEs.
  separate_arguments(c_flags UNIX_COMMAND "${CMAKE_C_FLAGS}")
  execute_process(COMMAND ${CMAKE_C_COMPILER} ${c_flags} -static-pie "-###" main.o -o main
    ERROR_VARIABLE driver OUTPUT_QUIET)
  if(driver MATCHES "\"?(/[^ \"]*)/Scrt1\\.o\"?")
    set(libc_dir "${CMAKE_MATCH_1}")
  endif()
  if(NOT works AND CMAKE_C_COMPILER_ID STREQUAL "GNU" AND EXISTS "${libc_dir}/rcrt1.o")
    set(specs ${PROJECT_BINARY_DIR}/uplinkd-static-pie.specs)
    file(WRITE ${specs} "%rename startfile uplinkd_startfile\n\n*startfile:\n"
      "%{static-pie:${libc_dir}/rcrt1.o ${libc_dir}/crti.o crtbeginS.o%s;"
      ":%(uplinkd_startfile)}\n")
    # libc.a, no loader named, no relocation of the (read-only) code.
    set(pie_options -specs=${specs} -static-pie -Wl,-static -Wl,--no-dynamic-linker -Wl,-z,text)
    uplinkd_try_static_pie(works ${pie_options})
    if(works)
      set(options ${pie_options})
    endif()
  endif()
endif()
target_link_options(uplinkd_cli PRIVATE ${options})
