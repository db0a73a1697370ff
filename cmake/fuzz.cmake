# libFuzzer targets, built when VARNEL_FUZZ is on: see scripts/fuzz.
#
# varnel_fuzz_target(<name> SOURCES <files...> [LIBS <libraries...>])
# One fuzzer executable with AddressSanitizer and UndefinedBehaviorSanitizer, added to the
# `varnel_fuzz` target. The code under test is listed file by file instead of linking the module
# library, because the fuzzers are built differently from everything else: with Debian's clang 16
# against libc++ (clang cannot compile libstdc++ 12's <expected>; libc++ 16 can). Debian's
# libFuzzer runtime is itself built on libstdc++, so the objects are compiled with
# -fsanitize=fuzzer-no-link and linked with the runtime archive and the system libstdc++, named
# by its full path (-lstdc++ does not resolve under -stdlib=libc++).
if(NOT TARGET varnel_fuzz)
  add_custom_target(varnel_fuzz)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-resource-dir
                  OUTPUT_VARIABLE VARNEL_CLANG_RESOURCES OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(VARNEL_FUZZER_RUNTIME ${VARNEL_CLANG_RESOURCES}/lib/linux/libclang_rt.fuzzer-x86_64.a
      CACHE FILEPATH "libFuzzer's runtime archive")
  find_file(VARNEL_SYSTEM_LIBSTDCXX libstdc++.so.6
            PATHS /usr/lib/x86_64-linux-gnu /usr/lib64 /usr/lib NO_DEFAULT_PATH REQUIRED)
endif()

function(varnel_fuzz_target name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} EXCLUDE_FROM_ALL ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  set(sanitizers -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_compile_options(${name} PRIVATE -stdlib=libc++ -fsanitize=fuzzer-no-link ${sanitizers})
  target_link_options(${name} PRIVATE -stdlib=libc++ ${sanitizers})
  target_link_libraries(${name} PRIVATE ${VARNEL_FUZZER_RUNTIME} ${ARG_LIBS}
                        ${VARNEL_SYSTEM_LIBSTDCXX})
  add_dependencies(varnel_fuzz ${name})
endfunction()
