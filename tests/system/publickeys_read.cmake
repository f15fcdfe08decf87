# SPDX-License-Identifier: MIT
# Reads a file of upgrade public keys as the configure of a board with those
# keys does, the openssl command checking each, and prints each key's point
# ("-- key HEX", one a line); a refused file stops with configure's message.
# Far cheaper than a whole configure, for a table of files.
# Called with -DSOURCE= -DKEYS=
cmake_minimum_required(VERSION 3.25)
include(${SOURCE}/cmake/PemKeys.cmake)
unitctl_find_openssl(openssl)
unitctl_read_public_keys("${KEYS}" "${openssl}" keys)
foreach(key IN LISTS keys)
  message(STATUS "key ${key}")
endforeach()
