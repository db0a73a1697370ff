# Run by cpack once the install is laid out in its staging folder, before it packs
# (CPACK_PRE_BUILD_SCRIPTS): every folder of the package becomes drwxr-xr-x. The install makes
# its folders with the mode mkdir gives, which the builder's umask cuts (under umask 077 only
# root could enter them, run the programs or read the licences); the files' modes are the
# install's own and stay.
file(GLOB_RECURSE folders LIST_DIRECTORIES true "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
foreach(folder "${CPACK_TEMPORARY_INSTALL_DIRECTORY}" ${folders})
  if(IS_DIRECTORY "${folder}" AND NOT IS_SYMLINK "${folder}")
    file(CHMOD "${folder}" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
         GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  endif()
endforeach()
