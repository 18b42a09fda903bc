# The builder's flags, read: CFLAGS, CXXFLAGS and LDFLAGS (which CMake puts
# in CMAKE_<LANG>_FLAGS and CMAKE_EXE_LINKER_FLAGS) and
# CMAKE_<LANG>_FLAGS_<CONFIG> are used as given; the project asks them what
# they say about a kind of option before it adds its own. Also the
# project's -Os default for release builds, where the builder gave none.
# Included by the top CMakeLists.txt after its options. It sets:
#   UPLINKD_CONFIGS  the configurations the build makes: the build type, or
#                    those of a multi-configuration generator

get_property(UPLINKD_MULTI_CONFIG GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
if(UPLINKD_MULTI_CONFIG)
  set(UPLINKD_CONFIGS ${CMAKE_CONFIGURATION_TYPES})
else()
  set(UPLINKD_CONFIGS "${CMAKE_BUILD_TYPE}")
endif()
# The configuration whose flags uplinkd_builder_option reads: a single
# configuration's build type here; the hardening sets it per configuration.
string(TOUPPER "${CMAKE_BUILD_TYPE}" uplinkd_config)

# A flag string as the options it gives the compiler and the linker, in
# order: -Wl,a,b and -Xlinker a give a and b; "-D X" gives -DX; "-z x" and
# "-Wl,-z,x" give -zx; --pie and --no-pie give -pie and -no-pie.
function(uplinkd_options out flags)
  separate_arguments(words UNIX_COMMAND "${flags}")
  set(options "")
  set(pending "")
  foreach(word IN LISTS words)
    if(pending STREQUAL "-Xlinker")
      set(parts "${word}")
      set(pending "")
    elseif(pending)
      list(APPEND options "${pending}${word}")
      set(pending "")
      continue()
    elseif(word MATCHES "^-Wl,(.*)")
      string(REPLACE "," ";" parts "${CMAKE_MATCH_1}")
    elseif(word MATCHES "^(-D|-U|-z|-Xlinker)$")
      set(pending "${word}")
      continue()
    else()
      set(parts "${word}")
    endif()
    foreach(part IN LISTS parts)
      if(pending)
        list(APPEND options "${pending}${part}")
        set(pending "")
      elseif(part STREQUAL "-z")
        set(pending "-z")
      elseif(part MATCHES "^--(no-)?pie$")
        list(APPEND options "-${CMAKE_MATCH_1}pie")
      else()
        list(APPEND options "${part}")
      endif()
    endforeach()
  endforeach()
  set(${out} "${options}" PARENT_SCOPE)
endfunction()

# The builder's last option of a kind (REGEX matches every option of the
# kind) in the flags of the configuration uplinkd_config, or "". WHERE is C
# or CXX for that compiler's flags, or LINK for the linker's flags and the
# C flags, which reach the link line too.
function(uplinkd_builder_option out where regex)
  if(where STREQUAL "LINK")
    set(flags "${CMAKE_C_FLAGS} ${CMAKE_C_FLAGS_${uplinkd_config}} ${CMAKE_EXE_LINKER_FLAGS}
      ${CMAKE_EXE_LINKER_FLAGS_${uplinkd_config}}")
  else()
    set(flags "${CMAKE_${where}_FLAGS} ${CMAKE_${where}_FLAGS_${uplinkd_config}}")
  endif()
  uplinkd_options(options "${flags}")
  set(last "")
  foreach(option IN LISTS options)
    if(option MATCHES "${regex}")
      set(last "${option}")
    endif()
  endforeach()
  set(${out} "${last}" PARENT_SCOPE)
endfunction()

# The project's -Os default for release builds, where the builder gave
# none: the cache still holds CMake's own default for
# CMAKE_<LANG>_FLAGS_RELEASE unless the builder set it. The replacement is a
# plain variable, for this tree alone (a project that adds this tree keeps
# its own flags). An -O option already in CMAKE_<LANG>_FLAGS (from CFLAGS,
# CXXFLAGS) is the builder's choice of optimisation: -DNDEBUG alone then.
foreach(lang C CXX)
  string(STRIP "${CMAKE_${lang}_FLAGS_RELEASE_INIT}" cmake_default)
  if("$CACHE{CMAKE_${lang}_FLAGS_RELEASE}" STREQUAL cmake_default)
    uplinkd_options(options "${CMAKE_${lang}_FLAGS}")
    if(options MATCHES "(^|;)-O")
      set(CMAKE_${lang}_FLAGS_RELEASE "-DNDEBUG")
    else()
      set(CMAKE_${lang}_FLAGS_RELEASE "-Os -DNDEBUG")
    endif()
  endif()
endforeach()
