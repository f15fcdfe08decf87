# SPDX-License-Identifier: MIT
# The file of upgrade public keys: P-256 keys in PEM, as `openssl pkey
# -pubout` and `upgradesign keygen` write them, with blank lines and lines
# whose first non-blank character is '#' between them. The board must trust
# exactly the keys that OpenSSL reads from the file (a reviewer's
# `openssl pkey -pubin`, upgradesign --verify-key), so the file is read as
# bytes, and every shape that OpenSSL's PEM reader could take otherwise than
# the lines below stops configure, naming the line:
# - a control character, NUL (OpenSSL reads a line only up to one) and a
#   CR other than the one of a CRLF line end (which a terminal shows as a
#   line end) among them;
# - a line over UNITCTL_PEM_LINE_LIMIT bytes: OpenSSL reads a long line in
#   pieces, each of which may begin a key;
# - blanks before -----BEGIN or -----END, which OpenSSL does not take for
#   those lines;
# - within a key, a line that is not base64 (a blank line there makes
#   OpenSSL take the lines before it for headers);
# - with the openssl command to check them, a key whose point it refuses
#   (off the curve).
# Blanks after the lines and around the base64 are allowed, as OpenSSL
# allows them.
include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/FileBytes.cmake)

set(UNITCTL_PUBLIC_KEYS_LIMIT 65536)
# OpenSSL reads lines in pieces of 253 or 254 bytes, as its release goes.
set(UNITCTL_PEM_LINE_LIMIT 200)
set(UNITCTL_BASE64 "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")
# The DER SubjectPublicKeyInfo of a P-256 key, up to its uncompressed point.
set(UNITCTL_P256_SPKI_PREFIX "3059301306072a8648ce3d020106082a8648ce3d030107034200")

# Sets ${out} to the bytes of the text ${text} as unitctl_file_bytes gives
# them.
function(unitctl_text_bytes text out)
  string(HEX "${text}" hex)
  string(REGEX REPLACE "(..)" "\\1 " bytes "${hex}")
  set(${out} "${bytes}" PARENT_SCOPE)
endfunction()
unitctl_text_bytes("-----BEGIN PUBLIC KEY-----" UNITCTL_PEM_BEGIN)
unitctl_text_bytes("-----END PUBLIC KEY-----" UNITCTL_PEM_END)
set(UNITCTL_PEM_BLANKS "(20 |09 )*")
# A base64 letter: A-Z, a-z, 0-9, '+', '/' or the padding '='.
set(UNITCTL_PEM_BASE64 "(4[1-9a-f]|5[0-9a]|6[1-9a-f]|7[0-9a]|3[0-9d]|2b|2f) ")

# Sets ${out} to the text of ${bytes} (as unitctl_file_bytes gives them),
# printable ASCII.
function(unitctl_bytes_text bytes out)
  string(REPLACE " " ";" codes "${bytes}")
  set(text "")
  foreach(code IN LISTS codes)
    if(NOT code STREQUAL "")
      math(EXPR code "0x${code}")
      string(ASCII ${code} letter)
      string(APPEND text "${letter}")
    endif()
  endforeach()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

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
  set(padded 0)
  if(text MATCHES "(=+)$")
    string(LENGTH "${CMAKE_MATCH_1}" padded)
  endif()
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

# Sets ${out} to the openssl command, which checks the points of the keys
# that a board is built with: configure writes no curve arithmetic of its
# own.
function(unitctl_find_openssl out)
  find_program(UNITCTL_OPENSSL_COMMAND openssl
               DOC "The openssl command, which checks the keys of UNITCTL_UPGRADE_PUBLIC_KEYS at configure time")
  if(NOT UNITCTL_OPENSSL_COMMAND)
    message(FATAL_ERROR "UNITCTL_UPGRADE_PUBLIC_KEYS: the openssl command, which checks each key's point, is not "
                        "found: install it (Debian: openssl) or name it in UNITCTL_OPENSSL_COMMAND")
  endif()
  set(${out} "${UNITCTL_OPENSSL_COMMAND}" PARENT_SCOPE)
endfunction()

# Line ${number} of the file ${where} names, its bytes as unitctl_byte_lines
# gives them: sets ${out} to them without the CR of a CRLF line end, or
# stops at a line that OpenSSL or a terminal could show otherwise.
function(unitctl_pem_line where number line out)
  string(REGEX REPLACE "0d $" "" line "${line}")
  string(LENGTH "${line}" length)
  math(EXPR length "${length} / 3")
  if(length GREATER UNITCTL_PEM_LINE_LIMIT)
    message(FATAL_ERROR "${where}:${number}: a line over ${UNITCTL_PEM_LINE_LIMIT} bytes, which OpenSSL reads in pieces")
  endif()
  if(line MATCHES "(0[0-8b-f]|1[0-9a-f]|7f) ")
    message(FATAL_ERROR "${where}:${number}: control character 0x${CMAKE_MATCH_1} (only text and tabs may stand in the file)")
  endif()
  set(${out} "${line}" PARENT_SCOPE)
endfunction()

# The key whose base64 is ${text}, begun on line ${begin}: sets ${out} to the
# 130 hex digits of its uncompressed point, or stops where it is not a P-256
# key or, with ${openssl}, where OpenSSL refuses it.
function(unitctl_pem_key where begin text openssl out)
  unitctl_base64_hex("${text}" der)
  string(LENGTH "${der}" digits)
  string(FIND "${der}" "${UNITCTL_P256_SPKI_PREFIX}04" at)
  if(NOT digits EQUAL 182 OR NOT at EQUAL 0)
    message(FATAL_ERROR "${where}:${begin}: not a P-256 public key")
  endif()
  if(NOT openssl STREQUAL "")
    execute_process(COMMAND ${CMAKE_COMMAND} -E echo "-----BEGIN PUBLIC KEY-----\n${text}\n-----END PUBLIC KEY-----"
                    COMMAND ${openssl} pkey -pubin -noout RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "${where}:${begin}: not a P-256 public key: OpenSSL refuses its point (not on the curve)")
    endif()
  endif()
  string(SUBSTRING "${der}" 52 130 point)
  set(${out} "${point}" PARENT_SCOPE)
endfunction()

# Sets ${out} to the keys of the file ${path}, each the 130 hex digits of its
# uncompressed point, as a list; ${openssl}, when not empty, the openssl
# command that checks each key (unitctl_find_openssl). Errors name the
# setting, the file and the line.
function(unitctl_read_public_keys path openssl out)
  set(where "UNITCTL_UPGRADE_PUBLIC_KEYS: ${path}")
  unitctl_file_bytes(UNITCTL_UPGRADE_PUBLIC_KEYS "${path}" ${UNITCTL_PUBLIC_KEYS_LIMIT} "a file of public keys" bytes)
  unitctl_byte_lines("${bytes}" lines)
  set(blanks "${UNITCTL_PEM_BLANKS}")
  set(keys "")
  set(number 0)
  set(inside OFF)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    unitctl_pem_line("${where}" ${number} "${line}" line)
    if(NOT inside)
      if(line MATCHES "^${UNITCTL_PEM_BEGIN}${blanks}$")
        set(inside ON)
        set(begin ${number})
        set(text "")
      elseif(NOT line MATCHES "^${blanks}(23 .*)?$")
        message(FATAL_ERROR "${where}:${number}: not a public key in PEM (-----BEGIN PUBLIC KEY-----)")
      endif()
    elseif(line MATCHES "^${UNITCTL_PEM_END}${blanks}$")
      set(inside OFF)
      unitctl_pem_key("${where}" ${begin} "${text}" "${openssl}" point)
      list(APPEND keys "${point}")
    elseif(line MATCHES "^${blanks}((${UNITCTL_PEM_BASE64})+)${blanks}$")
      unitctl_bytes_text("${CMAKE_MATCH_2}" letters)
      string(APPEND text "${letters}")
    else()
      message(FATAL_ERROR "${where}:${number}: not base64, in the key begun on line ${begin}")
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
