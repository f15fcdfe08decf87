# SPDX-License-Identifier: MIT
# Run by cpack once the board component is staged: sets the board package's
# dependency on the C library to the lowest version its binaries need, the
# highest GLIBC_x.y symbol version they reference, and stops if they need any
# other library. The C library's dynamic loader, the program's interpreter,
# is of the C library too: a unitctl with upgrade keys names it when its
# BearSSL was built with the stack protector, whose guard glibc on ARM
# exports from the loader. The toolchain's own readelf reads them, whatever
# the target.
set(board ${CPACK_TEMPORARY_DIRECTORY}/board)
if(NOT IS_DIRECTORY ${board})
  return()
endif()
file(GLOB_RECURSE files LIST_DIRECTORIES false ${board}/*)
set(lowest "")
foreach(file IN LISTS files)
  file(READ ${file} magic LIMIT 4 HEX)
  if(NOT magic STREQUAL "7f454c46")
    continue()
  endif()
  execute_process(COMMAND ${CPACK_UNITCTL_READELF} --wide --program-headers --dynamic --version-info ${file}
                  OUTPUT_VARIABLE info RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${CPACK_UNITCTL_READELF} cannot read ${file}")
  endif()
  set(loader "libc.so.6")
  if(info MATCHES "Requesting program interpreter: ([^]]+)\\]")
    get_filename_component(loader "${CMAKE_MATCH_1}" NAME)
  endif()
  string(REGEX MATCHALL "Shared library: \\[[^]]+\\]" needed "${info}")
  foreach(library IN LISTS needed)
    if(NOT library STREQUAL "Shared library: [libc.so.6]" AND NOT library STREQUAL "Shared library: [${loader}]")
      message(FATAL_ERROR "${file} needs ${library}; the board package depends on the C library alone")
    endif()
  endforeach()
  string(REGEX MATCHALL "Name: GLIBC_[0-9.]+" versions "${info}")
  foreach(version IN LISTS versions)
    string(REPLACE "Name: GLIBC_" "" version ${version})
    if(lowest STREQUAL "" OR version VERSION_GREATER lowest)
      set(lowest ${version})
    endif()
  endforeach()
endforeach()
if(lowest STREQUAL "")
  message(FATAL_ERROR "No GLIBC symbol version in the staged board tools of ${board}")
endif()
set(CPACK_DEBIAN_BOARD_PACKAGE_DEPENDS "libc6 (>= ${lowest})")
message(STATUS "Board package: Depends: ${CPACK_DEBIAN_BOARD_PACKAGE_DEPENDS}")
