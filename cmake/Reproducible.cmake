# SPDX-License-Identifier: MIT
# The same sources make the same bytes, whatever the folder they are built
# in, the umask, the time and the user of the build: programs, stages and
# Debian packages.

# No path of the build machine in an object: __FILE__ (OpenSSL's allocation
# macros pass it on) and the debug information name the sources from the
# top of the checkout ("./unitctl/main.cpp"), and the generated files from
# the top of the build folder. Where both maps match (a build folder inside
# the checkout), GCC takes the last one given and clang the longest: the
# build folder's either way. A build whose own flags map paths (Yocto's
# point the debug information to its source package) keeps its maps alone:
# theirs come first on the command line, and ours would win.
if("${CMAKE_C_FLAGS} ${CMAKE_CXX_FLAGS}" MATCHES "-f(file|debug|macro)-prefix-map=")
  message(STATUS "Source paths: mapped by CMAKE_C_FLAGS and CMAKE_CXX_FLAGS alone")
else()
  foreach(dir IN ITEMS ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
    if(dir MATCHES "=")
      message(WARNING "${dir} holds a \"=\", which -ffile-prefix-map cannot map: the objects hold the path")
    endif()
    add_compile_options(-ffile-prefix-map=${dir}=.)
  endforeach()
endif()

# Folders that an install creates are 0755 at most: a umask of 002 leaves
# them so (CMake still applies a narrower umask; cpack's staged folders are
# set to 0755 before they are packed, below).
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
    WORLD_READ WORLD_EXECUTE)

# The time of the checkout's last commit, or "" and why there is none. The
# history of the checkout itself, not of a repository that holds a copy
# without its own (Buildroot's and Yocto's build folders may be in one).
# The checkout may be another user's (a build user's copy, a container's
# bind mount): reading its last commit runs nothing of it.
function(unitctl_commit_time out why)
  set(${out} "" PARENT_SCOPE)
  if(NOT EXISTS ${PROJECT_SOURCE_DIR}/.git)
    set(${why} "${PROJECT_SOURCE_DIR} has no git history" PARENT_SCOPE)
    return()
  endif()
  find_package(Git QUIET)
  if(NOT GIT_FOUND)
    set(${why} "there is no git command to read the history of ${PROJECT_SOURCE_DIR}" PARENT_SCOPE)
    return()
  endif()
  execute_process(COMMAND ${GIT_EXECUTABLE} -c safe.directory=${PROJECT_SOURCE_DIR} -C ${PROJECT_SOURCE_DIR}
                          log -1 --format=%ct
                  OUTPUT_VARIABLE epoch ERROR_VARIABLE error OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
  if(status EQUAL 0 AND epoch MATCHES "^[0-9]+$")
    set(${out} ${epoch} PARENT_SCOPE)
  else()
    string(REGEX REPLACE "\n.*" "" error "${error}")
    set(${why} "git reads no last commit in ${PROJECT_SOURCE_DIR} (${error})" PARENT_SCOPE)
  endif()
endfunction()

# The one date of a build: SOURCE_DATE_EPOCH (seconds since 1970, UTC) as the
# environment of the configure gives it (Buildroot's and Yocto's reproducible
# builds set it), else the last commit's time. It dates the changelogs
# (string(TIMESTAMP) reads it from the environment) and, through cpack's
# environment, every file and member of the packages.
function(unitctl_source_date_epoch out)
  if(DEFINED ENV{SOURCE_DATE_EPOCH})
    set(epoch "$ENV{SOURCE_DATE_EPOCH}")
    # Up to the last second of the year 9999, which a changelog's date can
    # still write.
    if(NOT epoch MATCHES "^[0-9]+$" OR epoch GREATER 253402300799)
      message(FATAL_ERROR "SOURCE_DATE_EPOCH is \"${epoch}\", not a time in seconds since 1970 (a whole number "
                          "from 0 to 253402300799, as date +%s writes it)")
    endif()
    message(STATUS "Build date: SOURCE_DATE_EPOCH, ${epoch}")
  else()
    unitctl_commit_time(epoch why)
    if(epoch STREQUAL "")
      message(STATUS "Build date: the build time, as SOURCE_DATE_EPOCH is not set and ${why}: the packages' dates "
                     "change with each build")
    else()
      message(STATUS "Build date: the last commit's, ${epoch} (SOURCE_DATE_EPOCH is not set)")
    endif()
  endif()
  set(${out} "${epoch}" PARENT_SCOPE)
endfunction()

unitctl_source_date_epoch(UNITCTL_SOURCE_DATE_EPOCH)
if(NOT UNITCTL_SOURCE_DATE_EPOCH STREQUAL "")
  set(ENV{SOURCE_DATE_EPOCH} ${UNITCTL_SOURCE_DATE_EPOCH})
endif()
# Read by cmake/CPackProject.cmake.
set(CPACK_UNITCTL_SOURCE_DATE_EPOCH "${UNITCTL_SOURCE_DATE_EPOCH}")
# The modes that the umask would set in a package: its folders', and its ar
# members', to which cpack gives the modes of its temporary files.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/DebStageModes.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/DebMemberModes.cmake)
