# SPDX-License-Identifier: MIT
# Public keys of upgrade files. A board built with UNITCTL_UPGRADE_PUBLIC_KEYS
# accepts an upgrade only when its MAC matches and its signature block holds
# a valid signature by one of these keys; without it, the board checks the
# MAC alone, as every board before. The file holds one or more P-256 public
# keys in PEM ("-----BEGIN PUBLIC KEY-----", as `openssl pkey -pubout` and
# `upgradesign keygen` write them); blank lines and lines starting with '#'
# may stand between them. Several keys let a fleet roll to a new key.
set(UNITCTL_UPGRADE_PUBLIC_KEYS "" CACHE FILEPATH
    "File of P-256 public keys (PEM): upgrade files must also carry a signature by one of them")

set(UNITCTL_PUBLIC_KEYS_LIMIT 65536)
set(UNITCTL_BASE64 "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")
# The DER SubjectPublicKeyInfo of a P-256 key, up to its uncompressed point.
set(UNITCTL_P256_SPKI_PREFIX "3059301306072a8648ce3d020106082a8648ce3d030107034200")

# Sets ${out} to the bytes of the base64 text ${text} as lower-case hex;
# empty when it is not base64.
function(unitctl_base64_hex text out)
  set(hex "")
  string(LENGTH "${text}" length)
  math(EXPR rest "${length} % 4")
  if(length EQUAL 0 OR NOT rest EQUAL 0 OR NOT text MATCHES "^[A-Za-z0-9+/]+=?=?$")
    set(${out} "" PARENT_SCOPE)
    return()
  endif()
  string(REGEX MATCH "=*$" padding "${text}")
  string(LENGTH "${padding}" padded)
  string(REPLACE "=" "A" text "${text}")
  math(EXPR last "${length} - 1")
  foreach(at RANGE 0 ${last} 4)
    set(group 0)
    foreach(offset 0 1 2 3)
      math(EXPR index "${at} + ${offset}")
      string(SUBSTRING "${text}" ${index} 1 letter)
      string(FIND "${UNITCTL_BASE64}" "${letter}" value)
      math(EXPR group "(${group} << 6) | ${value}")
    endforeach()
    foreach(shift 16 8 0)
      math(EXPR byte "((${group} >> ${shift}) & 255) | 256" OUTPUT_FORMAT HEXADECIMAL)
      string(SUBSTRING "${byte}" 3 2 byte)  # 0x1NN: two digits always
      string(APPEND hex "${byte}")
    endforeach()
  endforeach()
  math(EXPR keep "(${length} / 4 * 3 - ${padded}) * 2")
  string(SUBSTRING "${hex}" 0 ${keep} hex)
  set(${out} "${hex}" PARENT_SCOPE)
endfunction()

# Sets ${out} to the keys of the file ${path}, each the 130 hex digits of its
# uncompressed point, as a list. Errors name the setting, the file and the
# line.
function(unitctl_read_public_keys path out)
  set(where "UNITCTL_UPGRADE_PUBLIC_KEYS: ${path}")
  if(NOT EXISTS "${path}" OR IS_DIRECTORY "${path}")
    message(FATAL_ERROR "${where}: no such file")
  endif()
  # At most one byte past the limit is read: a device or an endless file
  # cannot hold configure up.
  math(EXPR over "${UNITCTL_PUBLIC_KEYS_LIMIT} + 1")
  math(EXPR most "${UNITCTL_PUBLIC_KEYS_LIMIT} * 2")
  file(READ "${path}" bytes LIMIT ${over} HEX)
  string(LENGTH "${bytes}" digits)
  if(digits GREATER most)
    message(FATAL_ERROR "${where}: over ${UNITCTL_PUBLIC_KEYS_LIMIT} bytes, too large for a file of public keys")
  endif()
  file(STRINGS "${path}" lines LIMIT_INPUT ${UNITCTL_PUBLIC_KEYS_LIMIT})
  set(keys "")
  set(number 0)
  set(inside OFF)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    string(STRIP "${line}" line)
    if(NOT inside)
      if(line STREQUAL "-----BEGIN PUBLIC KEY-----")
        set(inside ON)
        set(begin ${number})
        set(text "")
      elseif(NOT line STREQUAL "" AND NOT line MATCHES "^#")
        message(FATAL_ERROR "${where}:${number}: not a public key in PEM (-----BEGIN PUBLIC KEY-----)")
      endif()
    elseif(line STREQUAL "-----END PUBLIC KEY-----")
      set(inside OFF)
      unitctl_base64_hex("${text}" der)
      string(LENGTH "${der}" digits)
      string(FIND "${der}" "${UNITCTL_P256_SPKI_PREFIX}04" at)
      if(NOT digits EQUAL 182 OR NOT at EQUAL 0)
        message(FATAL_ERROR "${where}:${begin}: not a P-256 public key")
      endif()
      string(SUBSTRING "${der}" 52 130 point)
      list(APPEND keys "${point}")
    else()
      string(APPEND text "${line}")
    endif()
  endforeach()
  if(inside)
    message(FATAL_ERROR "${where}:${begin}: the key has no -----END PUBLIC KEY----- line")
  endif()
  if(keys STREQUAL "")
    message(FATAL_ERROR "${where}: no public key in it")
  endif()
  set(${out} "${keys}" PARENT_SCOPE)
endfunction()

# Writes ${dir}/upgradekeys.h for a key set: the keys of ${path}, or none
# when ${path} is empty.
function(unitctl_write_key_set path dir)
  set(keys "")
  if(NOT path STREQUAL "")
    unitctl_read_public_keys("${path}" keys)
  endif()
  list(LENGTH keys count)
  if(count GREATER 0)
    message(STATUS "UNITCTL_UPGRADE_PUBLIC_KEYS: upgrade files must carry a signature by one of ${count} public keys "
                   "of ${path}, beside their MAC")
  endif()
  set(points "")
  foreach(key IN LISTS keys)
    string(REGEX REPLACE "(..)" "0x\\1, " bytes "${key}")
    string(REGEX REPLACE ", $" "" bytes "${bytes}")
    string(APPEND points " \\\n    {${bytes}},")
  endforeach()
  file(CONFIGURE OUTPUT "${dir}/upgradekeys.h" CONTENT
"// Generated by cmake/UpgradeKeys.cmake from @path@
#pragma once
#define UNITCTL_UPGRADE_KEY_COUNT @count@
#define UNITCTL_UPGRADE_KEYS@points@
" @ONLY)
endfunction()

# BearSSL, the public-key code of the board's check: the static library
# where there is one, so that the program still needs the C library alone.
set(UNITCTL_BEARSSL_DIR "" CACHE PATH
    "BearSSL tree looked in before the system: include/ and lib/ (or lib/ARCH/), e.g. Debian's armel package unpacked")
function(unitctl_find_bearssl)
  if(TARGET unitctl_bearssl)
    return()
  endif()
  set(dir "${UNITCTL_BEARSSL_DIR}")
  find_path(UNITCTL_BEARSSL_INCLUDE_DIR bearssl.h HINTS "${dir}/include")
  find_library(UNITCTL_BEARSSL_LIBRARY NAMES libbearssl.a bearssl
               HINTS "${dir}/lib/${CMAKE_LIBRARY_ARCHITECTURE}" "${dir}/lib")
  if(NOT UNITCTL_BEARSSL_INCLUDE_DIR OR NOT UNITCTL_BEARSSL_LIBRARY)
    message(FATAL_ERROR "BearSSL not found (bearssl.h and libbearssl.a): the board's check of upgrade keys and "
                        "its tests need it; on Debian install libbearssl-dev, for the board run scripts/setup armel (or give UNITCTL_BEARSSL_DIR)")
  endif()
  if(NOT UNITCTL_BEARSSL_LIBRARY MATCHES "\\.a$")
    message(STATUS "BearSSL: ${UNITCTL_BEARSSL_LIBRARY} is shared, so unitctl needs it at run time; "
                   "its static library keeps unitctl needing the C library alone")
  endif()
  add_library(unitctl_bearssl UNKNOWN IMPORTED GLOBAL)
  set_target_properties(unitctl_bearssl PROPERTIES IMPORTED_LOCATION "${UNITCTL_BEARSSL_LIBRARY}"
                                                   INTERFACE_INCLUDE_DIRECTORIES "${UNITCTL_BEARSSL_INCLUDE_DIR}")
endfunction()
