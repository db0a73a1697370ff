# Read by cpack before it packs: every file of the package, and the package's own members, carry
# the time of the checkout's last commit (SOURCE_DATE_EPOCH, which CPack's archives take for
# every entry) instead of the time of the build, so that one checkout always makes the same
# package. A time given in the environment is kept; without git or a commit the build's times
# stay.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(COMMAND git -C "${CPACK_VARNEL_SOURCE_DIR}" log -1 --format=%ct
                  OUTPUT_VARIABLE commit_time OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE status ERROR_QUIET)
  if(status EQUAL 0 AND commit_time MATCHES "^[0-9]+$")
    set(ENV{SOURCE_DATE_EPOCH} ${commit_time})
  endif()
endif()

# xz packs on VARNEL_JOBS threads when that is set, on every core otherwise, and never on one:
# liblzma's single-threaded encoder writes other bytes than its threaded one, which writes the
# same bytes for any number of threads, so the package never depends on the builder's cores.
if("$ENV{VARNEL_JOBS}" MATCHES "^[1-9][0-9]*$")
  set(CPACK_THREADS $ENV{VARNEL_JOBS})
elseif(NOT CPACK_THREADS GREATER 0)
  cmake_host_system_information(RESULT CPACK_THREADS QUERY NUMBER_OF_LOGICAL_CORES)
endif()
if(CPACK_THREADS LESS 2)
  set(CPACK_THREADS 2)
endif()
