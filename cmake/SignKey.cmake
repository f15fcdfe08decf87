# SPDX-License-Identifier: MIT
# Upgrade signing key and initial chaining value, fixed per build. Every tool
# that makes or checks upgrade files for a device must be built with the same
# pair.
#
# Production builds read the pair from a key file at configure time, so that
# neither value passes through a command line, the shell's history or the
# cache: only the file's path is kept. The two settings below are for
# development and tests.
set(UNITCTL_SIGN_KEY_FILE "" CACHE FILEPATH "Key file: the AES-128 key, then the initial chaining value (32 hex digits each)")
set(UNITCTL_SIGN_KEY "" CACHE STRING "Development only: AES-128 key for upgrade signatures (32 hex digits)")
set(UNITCTL_SIGN_IV "" CACHE STRING "Development only: initial chaining value for upgrade signatures (32 hex digits)")
option(UNITCTL_ALLOW_DEV_KEY "Let a release or packaging build sign with the development pair" OFF)

# Development pair: lets a checkout build and test without the release
# secrets. A release build sets its own pair, which the development one must
# never be.
set(UNITCTL_DEV_SIGN_KEY "aab559970088e1bae1b8f0f00012a9e7")
set(UNITCTL_DEV_SIGN_IV "1280c340bee82db3d972e37f23cf314e")

# Sets ${out} to the 32 hex digits of ${setting}, or to the development value
# when the setting is empty; a malformed value stops the configuration. The
# messages name the setting and the fault, never the value.
function(unitctl_sign_setting setting default out)
  set(hex "${${setting}}")
  if(hex STREQUAL "")
    message(STATUS "${setting} not set: using the development value; set UNITCTL_SIGN_KEY_FILE for builds that sign or check real upgrade files")
    set(hex "${default}")
  endif()
  if(NOT hex MATCHES "^[0-9A-Fa-f]+$")
    message(FATAL_ERROR "${setting} must be 32 hexadecimal digits; it holds other characters")
  endif()
  string(LENGTH "${hex}" digits)
  if(NOT digits EQUAL 32)
    message(FATAL_ERROR "${setting} must be 32 hexadecimal digits; it has ${digits}")
  endif()
  set(${out} "${hex}" PARENT_SCOPE)
endfunction()

include(${CMAKE_CURRENT_LIST_DIR}/FileBytes.cmake)
set(UNITCTL_KEY_FILE_LIMIT 4096)  # bytes: two lines and their comments

# Reads the key file: text lines; blank lines and lines whose first non-blank
# character is '#' are skipped; exactly two lines remain, the key and then the
# chaining value, 32 hex digits each, with optional blanks around them and an
# optional CR at the end. Errors name the file and the line, never a value.
function(unitctl_read_key_file path key_out iv_out)
  unitctl_file_bytes(UNITCTL_SIGN_KEY_FILE "${path}" ${UNITCTL_KEY_FILE_LIMIT} "a key file" bytes)
  unitctl_byte_lines("${bytes}" lines)
  set(blank "(20 |09 )*")
  set(values "")
  set(number 0)
  set(names "key" "initial chaining value")
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    string(REGEX REPLACE "0d $" "" line "${line}")
    if(line MATCHES "^${blank}(23 .*)?$")
      continue()
    endif()
    list(LENGTH values count)
    if(count EQUAL 2)
      message(FATAL_ERROR "UNITCTL_SIGN_KEY_FILE: ${path}:${number}: a third value; the file holds the key and the initial chaining value only")
    endif()
    list(GET names ${count} name)
    if(NOT line MATCHES "^${blank}(((3[0-9]|4[1-6]|6[1-6]) )+)${blank}$")
      message(FATAL_ERROR "UNITCTL_SIGN_KEY_FILE: ${path}:${number}: the ${name} must be 32 hexadecimal digits")
    endif()
    set(digits "${CMAKE_MATCH_2}")
    string(LENGTH "${digits}" length)
    if(NOT length EQUAL 96)
      math(EXPR length "${length} / 3")
      message(FATAL_ERROR "UNITCTL_SIGN_KEY_FILE: ${path}:${number}: the ${name} must be 32 hexadecimal digits, not ${length}")
    endif()
    foreach(letter 1 2 3 4 5 6)
      math(EXPR at "${letter} - 1")
      string(SUBSTRING "abcdef" ${at} 1 lower)
      string(REPLACE "4${letter} " "${lower}" digits "${digits}")
      string(REPLACE "6${letter} " "${lower}" digits "${digits}")
    endforeach()
    string(REGEX REPLACE "3([0-9]) " "\\1" digits "${digits}")
    list(APPEND values "${digits}")
  endforeach()
  list(LENGTH values count)
  if(count LESS 2)
    list(GET names ${count} name)
    message(FATAL_ERROR "UNITCTL_SIGN_KEY_FILE: ${path}: the ${name} is missing; the file holds the key, then the initial chaining value")
  endif()
  list(GET values 0 key)
  list(GET values 1 iv)
  set(${key_out} "${key}" PARENT_SCOPE)
  set(${iv_out} "${iv}" PARENT_SCOPE)
endfunction()

# Sets ${out} to the C initialiser list of the 16 bytes in the hex digits.
function(unitctl_sign_bytes hex out)
  string(REGEX REPLACE "(..)" "0x\\1, " bytes "${hex}")
  string(REGEX REPLACE ", $" "" bytes "${bytes}")
  set(${out} "${bytes}" PARENT_SCOPE)
endfunction()

if(NOT UNITCTL_SIGN_KEY_FILE STREQUAL "")
  if(NOT UNITCTL_SIGN_KEY STREQUAL "" OR NOT UNITCTL_SIGN_IV STREQUAL "")
    message(FATAL_ERROR "Set either UNITCTL_SIGN_KEY_FILE or UNITCTL_SIGN_KEY/UNITCTL_SIGN_IV, not both")
  endif()
  unitctl_read_key_file("${UNITCTL_SIGN_KEY_FILE}" unitctl_key unitctl_iv)
  # A replaced key file configures the build again.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${UNITCTL_SIGN_KEY_FILE}")
  # The objects and programs built from the pair hold it too, as do the
  # packages made here, and a compiler writes them as the umask says: the
  # whole build folder is its owner's alone.
  file(CHMOD ${CMAKE_BINARY_DIR} DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  message(STATUS "Upgrade signing pair: read from ${UNITCTL_SIGN_KEY_FILE}")
else()
  unitctl_sign_setting(UNITCTL_SIGN_KEY ${UNITCTL_DEV_SIGN_KEY} unitctl_key)
  unitctl_sign_setting(UNITCTL_SIGN_IV ${UNITCTL_DEV_SIGN_IV} unitctl_iv)
endif()

# Every build but a Debug one may reach boards in the field, and so may any
# packaging build: the development key there (whatever the chaining value)
# would make every board accept files signed by any checkout.
string(TOLOWER "${unitctl_key}" unitctl_key_lower)
string(TOLOWER "${CMAKE_BUILD_TYPE}" unitctl_build_type)
if(unitctl_key_lower STREQUAL UNITCTL_DEV_SIGN_KEY AND NOT UNITCTL_ALLOW_DEV_KEY)
  if(UNITCTL_PACKAGE)
    set(unitctl_why "a packaging build (UNITCTL_PACKAGE=ON)")
  elseif(unitctl_build_type STREQUAL "")
    set(unitctl_why "a build without CMAKE_BUILD_TYPE")
  elseif(NOT unitctl_build_type STREQUAL "debug")
    set(unitctl_why "a ${CMAKE_BUILD_TYPE} build")
  endif()
  if(DEFINED unitctl_why)
    message(FATAL_ERROR "${unitctl_why} would sign with the development key: set UNITCTL_SIGN_KEY_FILE "
                        "to the production key file, or UNITCTL_ALLOW_DEV_KEY=ON if that is really meant")
  endif()
endif()

# Two headers: the build's pair, for what signs and checks for the field
# (unitctl and upgradesign: the board and the build servers), and the
# development pair, for the simulated board (unitctl-sim, devboard) and the
# tests, so that the developer tools can be handed to script writers without
# the production key. The two differ only when a key file gives the pair.
# The values reach the code through these headers in the build tree only, in
# folders and files that only their owner may read.
set(UNITCTL_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
set(UNITCTL_DEV_GENERATED_DIR ${UNITCTL_GENERATED_DIR}/dev)
function(unitctl_sign_header dir key iv)
  unitctl_sign_bytes(${key} UNITCTL_SIGN_KEY_BYTES)
  unitctl_sign_bytes(${iv} UNITCTL_SIGN_IV_BYTES)
  file(MAKE_DIRECTORY ${dir})
  file(CHMOD ${dir} DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/signkey.h.in ${dir}/signkey.h @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE)
endfunction()
unitctl_sign_header(${UNITCTL_GENERATED_DIR} ${unitctl_key} ${unitctl_iv})
if(UNITCTL_SIGN_KEY_FILE STREQUAL "")
  unitctl_sign_header(${UNITCTL_DEV_GENERATED_DIR} ${unitctl_key} ${unitctl_iv})
else()
  unitctl_sign_header(${UNITCTL_DEV_GENERATED_DIR} ${UNITCTL_DEV_SIGN_KEY} ${UNITCTL_DEV_SIGN_IV})
endif()
unset(unitctl_key)
unset(unitctl_iv)
unset(unitctl_key_lower)
unset(unitctl_build_type)
unset(unitctl_why)
