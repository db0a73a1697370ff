# Run at install time: installs packaging/lintian-overrides as the package's overrides, without
# the spelling overrides whose word is not in the installed file they name. Which texts of our
# own programs the compiler keeps whole, or splits into pieces that read as misspelt words,
# depends on the build type (an -O3 build keeps no "dimentional"), and lintian reports an
# override that matches nothing.
# Needs: template (the overrides file, whose paths name the package's files under /usr), prefix
# (where they are installed, DESTDIR included), destination (the overrides folder, to which
# file(INSTALL) adds DESTDIR), work (a folder of this build).
file(READ "${template}" content)
string(REGEX MATCHALL "[^\n]*: spelling-error-in-binary [^\n]*" spelling "${content}")
foreach(line IN LISTS spelling)
  if(line MATCHES "spelling-error-in-binary ([^ ]+) .*\\[usr/([^]]+)\\]$")
    # A word as lintian reads one: not part of a longer word.
    file(STRINGS "${prefix}/${CMAKE_MATCH_2}" found LIMIT_COUNT 1
         REGEX "(^|[^A-Za-z])${CMAKE_MATCH_1}([^A-Za-z]|$)")
    if(NOT found)
      string(REPLACE "${line}\n" "" content "${content}")
    endif()
  endif()
endforeach()
file(WRITE "${work}/corvalent-varnel" "${content}")
file(INSTALL DESTINATION "${destination}" TYPE FILE FILES "${work}/corvalent-varnel"
     PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
