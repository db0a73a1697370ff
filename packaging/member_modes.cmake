# Run by cpack once it has made the package (CPACK_POST_BUILD_SCRIPTS): the three members of the
# .deb (an ar archive) get mode 100644, as dpkg-deb gives them. CPack writes each member with the
# mode of the file it packed it from, which the builder's umask set, so a package made under
# umask 077 would differ from one made under 022 in these bytes alone. An ar member's header is
# 60 characters: name 16, time 12, owner 6, group 6, mode 8, size 10, "`\n"; the member follows,
# padded to an even length.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.deb$")
    continue()
  endif()
  file(SIZE "${package}" length)
  set(at 8)  # after "!<arch>\n"
  while(at LESS length)
    file(READ "${package}" header OFFSET ${at} LIMIT 60)
    string(SUBSTRING "${header}" 48 10 size)
    string(STRIP "${size}" size)
    if(NOT size MATCHES "^[0-9]+$")
      message(FATAL_ERROR "${package}: no ar member header at byte ${at}")
    endif()
    math(EXPR mode_at "${at} + 40")
    execute_process(COMMAND sh -c "printf '100644  ' | dd of=\"$1\" bs=1 seek=$2 conv=notrunc status=none"
                            sh "${package}" ${mode_at}
                    COMMAND_ERROR_IS_FATAL ANY)
    math(EXPR at "${at} + 60 + ${size} + ${size} % 2")
  endwhile()
endforeach()
