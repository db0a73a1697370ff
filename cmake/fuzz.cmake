# libFuzzer targets (clang only), built when VARNEL_FUZZ is on: see scripts/fuzz.
#
# varnel_fuzz_target(<name> SOURCES <files...>)
# One fuzzer executable with AddressSanitizer and UndefinedBehaviorSanitizer, added to the
# `varnel_fuzz` target. The code under test is listed file by file instead of linking the module
# library: clang 14 cannot compile libstdc++ 12's <expected>, so only the pure readers, which do
# not use it, are built with clang.
if(NOT TARGET varnel_fuzz)
  add_custom_target(varnel_fuzz)
endif()

function(varnel_fuzz_target name)
  cmake_parse_arguments(ARG "" "" "SOURCES" ${ARGN})
  add_executable(${name} EXCLUDE_FROM_ALL ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  set(flags -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_compile_options(${name} PRIVATE ${flags})
  target_link_options(${name} PRIVATE ${flags})
  add_dependencies(varnel_fuzz ${name})
endfunction()
