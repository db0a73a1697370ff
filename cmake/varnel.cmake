# Every test has a time limit, a few times what it takes on a loaded machine, so that a hang
# fails fast and names itself instead of holding the whole run. The figures are for the release
# build; the sanitizer build runs several times slower and gets VARNEL_TEST_TIMEOUT_SCALE times
# as long.
set(VARNEL_TEST_TIMEOUT 120)
if(VARNEL_SANITIZE)
  set(VARNEL_TEST_TIMEOUT_SCALE 3)
else()
  set(VARNEL_TEST_TIMEOUT_SCALE 1)
endif()

# varnel_test_timeout(<test> <seconds> [<test> <seconds> ...])
# The time limits, in the release build, of tests registered in the calling folder that need
# more than the default; a name that is no test here is passed over. These long tests also start
# first (their cost), so that a run on few cores does not end waiting for one of them.
function(varnel_test_timeout)
  set(pairs ${ARGN})
  while(pairs)
    list(POP_FRONT pairs test seconds)
    if(TEST ${test})
      math(EXPR limit "${seconds} * ${VARNEL_TEST_TIMEOUT_SCALE}")
      set_tests_properties(${test} PROPERTIES TIMEOUT ${limit} COST ${seconds})
    endif()
  endwhile()
endfunction()

# varnel_test(<name> SOURCES <files...> LIBS <targets...> [LABELS <labels...>])
# One GoogleTest executable registered with CTest, limited to VARNEL_TEST_TIMEOUT seconds unless
# varnel_test_timeout says otherwise. Tests know the source tree through VARNEL_SOURCE_DIR so
# they can find tests/ data and resources/.
function(varnel_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    VARNEL_SOURCE_DIR="${CMAKE_SOURCE_DIR}" VARNEL_BINARY_DIR="${CMAKE_BINARY_DIR}")
  add_test(NAME ${name} COMMAND ${name})
  varnel_test_timeout(${name} ${VARNEL_TEST_TIMEOUT})
  if(ARG_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
  endif()
endfunction()

# varnel_module(<target> [LIBS <libs...>] [TEST_LIBS <libs...>])
# A static library of every *.cpp in the current folder except *_test.cpp and *_fuzz.cpp, and one
# test executable per *_test.cpp, so adding a file needs no edit here.
function(varnel_module target)
  cmake_parse_arguments(ARG "" "" "LIBS;TEST_LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "_(test|fuzz)\\.cpp$")
  if(NOT WIN32)
    list(FILTER sources EXCLUDE REGEX "_windows\\.cpp$")
  endif()
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${ARG_LIBS})
  else()  # headers only, so far
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${ARG_LIBS})
  endif()
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  foreach(test ${tests})
    get_filename_component(stem ${test} NAME_WE)
    varnel_test(${target}_${stem} SOURCES ${test} LIBS ${target} ${ARG_TEST_LIBS})
  endforeach()
endfunction()
