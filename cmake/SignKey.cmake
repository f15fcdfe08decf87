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
# when the setting is empty; a malformed value stops the configuration.
function(unitctl_sign_setting setting default out)
  set(hex "${${setting}}")
  if(hex STREQUAL "")
    message(STATUS "${setting} not set: using the development value; set UNITCTL_SIGN_KEY_FILE for builds that sign or check real upgrade files")
    set(hex "${default}")
  endif()
  if(NOT hex MATCHES "^[0-9A-Fa-f]+$")
    message(FATAL_ERROR "${setting} must be 32 hexadecimal digits; \"${hex}\" holds other characters")
  endif()
  string(LENGTH "${hex}" digits)
  if(NOT digits EQUAL 32)
    message(FATAL_ERROR "${setting} must be 32 hexadecimal digits; \"${hex}\" has ${digits}")
  endif()
  set(${out} "${hex}" PARENT_SCOPE)
endfunction()

# Reads the key file: text lines; blank lines and lines whose first non-blank
# character is '#' are skipped; exactly two lines remain, the key and then the
# chaining value, 32 hex digits each, with optional blanks around them and an
# optional CR at the end. Errors name the file and the line, never a value.
# The file is read as hex bytes, "30 31 0d " for "01\r": a text read would
# drop CRs and stop at NULs, both of which make a line malformed here.
function(unitctl_read_key_file path key_out iv_out)
  if(NOT EXISTS "${path}" OR IS_DIRECTORY "${path}")
    message(FATAL_ERROR "UNITCTL_SIGN_KEY_FILE: ${path}: no such file")
  endif()
  file(SIZE "${path}" size)
  if(size GREATER 4096)
    message(FATAL_ERROR "UNITCTL_SIGN_KEY_FILE: ${path}: ${size} bytes, too large for a key file")
  endif()
  file(READ "${path}" bytes HEX)
  string(REGEX REPLACE "(..)" "\\1 " bytes "${bytes}")
  string(REPLACE "0a " "\n" bytes "${bytes}")
  string(REGEX REPLACE "\n$" "" bytes "${bytes}")
  set(blank "(20 |09 )*")
  set(values "")
  set(number 0)
  set(names "key" "initial chaining value")
  while(NOT bytes STREQUAL "")
    math(EXPR number "${number} + 1")
    string(FIND "${bytes}" "\n" end)
    if(end EQUAL -1)
      set(line "${bytes}")
      set(bytes "")
    else()
      string(SUBSTRING "${bytes}" 0 ${end} line)
      math(EXPR end "${end} + 1")
      string(SUBSTRING "${bytes}" ${end} -1 bytes)
    endif()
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
  endwhile()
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
  message(STATUS "Upgrade signing pair: read from ${UNITCTL_SIGN_KEY_FILE}")
else()
  unitctl_sign_setting(UNITCTL_SIGN_KEY ${UNITCTL_DEV_SIGN_KEY} unitctl_key)
  unitctl_sign_setting(UNITCTL_SIGN_IV ${UNITCTL_DEV_SIGN_IV} unitctl_iv)
endif()

# Release and packaging builds go to boards in the field: the development
# pair there would make every board accept files signed by any checkout.
string(TOLOWER "${unitctl_key}${unitctl_iv}" unitctl_pair)
if(unitctl_pair STREQUAL "${UNITCTL_DEV_SIGN_KEY}${UNITCTL_DEV_SIGN_IV}" AND NOT UNITCTL_ALLOW_DEV_KEY)
  if(CMAKE_BUILD_TYPE MATCHES "^(Release|MinSizeRel)$" OR UNITCTL_PACKAGE)
    if(UNITCTL_PACKAGE)
      set(unitctl_why "a packaging build (UNITCTL_PACKAGE=ON)")
    else()
      set(unitctl_why "a ${CMAKE_BUILD_TYPE} build")
    endif()
    message(FATAL_ERROR "${unitctl_why} would sign with the development key: set UNITCTL_SIGN_KEY_FILE "
                        "to the production key file, or UNITCTL_ALLOW_DEV_KEY=ON if that is really meant")
  endif()
endif()

unitctl_sign_bytes(${unitctl_key} UNITCTL_SIGN_KEY_BYTES)
unitctl_sign_bytes(${unitctl_iv} UNITCTL_SIGN_IV_BYTES)
unset(unitctl_key)
unset(unitctl_iv)
unset(unitctl_pair)

# The values reach the code through a header in the build tree only, in a
# folder and a file that only their owner may read.
set(UNITCTL_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
file(MAKE_DIRECTORY ${UNITCTL_GENERATED_DIR})
file(CHMOD ${UNITCTL_GENERATED_DIR} DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
configure_file(${CMAKE_CURRENT_LIST_DIR}/signkey.h.in ${UNITCTL_GENERATED_DIR}/signkey.h @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE)
