# SPDX-License-Identifier: MIT
# Run by cpack once it has staged the packages' files, before it packs them:
# every staged folder gets the mode 0755. cpack and the install scripts
# create folders with the umask applied, whatever
# CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS says, so a umask of 027 would
# make them 0750.
file(GLOB_RECURSE dirs LIST_DIRECTORIES true ${CPACK_TEMPORARY_DIRECTORY}/*)
foreach(dir IN LISTS dirs)
  if(IS_DIRECTORY ${dir} AND NOT IS_SYMLINK ${dir})
    file(CHMOD ${dir} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
                                  WORLD_EXECUTE)
  endif()
endforeach()
