# SPDX-License-Identifier: MIT
# A -D setting that nothing in this tree declares keeps the type
# UNINITIALIZED in the cache, and CMake then only warns. For a misspelt name,
# or a setting of another version of the tree (UNITCTL_UPGRADE_PUBLIC_KEYS
# given to a revision from before upgrade keys), that warning is all that
# stands between the build and a board without what was asked for. Every
# setting of this project is a cache entry: any other UNITCTL_ one stops the
# configure. Included last, once every folder has declared its own.
get_cmake_property(unitctl_cache_entries CACHE_VARIABLES)
set(unitctl_unknown "")
foreach(entry IN LISTS unitctl_cache_entries)
  if(entry MATCHES "^UNITCTL_")
    get_property(type CACHE ${entry} PROPERTY TYPE)
    if(type STREQUAL "UNINITIALIZED")
      list(APPEND unitctl_unknown ${entry})
    endif()
  endif()
endforeach()
if(unitctl_unknown)
  list(JOIN unitctl_unknown ", " unitctl_unknown)
  message(FATAL_ERROR "Not a setting of this configuration: ${unitctl_unknown}. A misspelt name, one of another "
                      "version of the sources, or one that this kind of build does not use; remove it from the "
                      "cache (cmake -U NAME) or the command line.")
endif()
unset(unitctl_cache_entries)
unset(unitctl_unknown)
