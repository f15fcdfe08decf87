# SPDX-License-Identifier: MIT
# The small text files that configure reads (the signing key file, the file
# of upgrade public keys), taken as bytes so that no byte is special: a text
# read stops at a NUL and drops CRs, and a CMake list of text lines splits at
# ';' and keeps lines together between '[' and ']' or after a '\'.
include_guard(GLOBAL)

# Sets ${out} to the bytes of the file ${path} as hex, "30 31 0d " for
# "01\r". od reads it, at most one byte over ${limit}, so that a read error
# is reported as one (file(READ) says only that it failed) and a device or
# an endless file cannot hold configure up. Errors start with ${setting} and
# the path; ${what} names the kind of file ("a key file").
function(unitctl_file_bytes setting path limit what out)
  if(NOT EXISTS "${path}")
    message(FATAL_ERROR "${setting}: ${path}: no such file")
  endif()
  if(IS_DIRECTORY "${path}")
    message(FATAL_ERROR "${setting}: ${path}: a directory, not ${what}")
  endif()
  math(EXPR over "${limit} + 1")
  execute_process(COMMAND od -An -v -tx1 -N ${over} "${path}" RESULT_VARIABLE status
                  OUTPUT_VARIABLE bytes ERROR_VARIABLE error)
  if(NOT status EQUAL 0)
    string(REGEX REPLACE "^.*: " "" error "${error}")
    string(STRIP "${error}" error)
    message(FATAL_ERROR "${setting}: ${path}: can't read it: ${error}")
  endif()
  string(REGEX REPLACE "[ \n]+" " " bytes "${bytes}")
  string(STRIP "${bytes}" bytes)
  string(LENGTH "${bytes}" length)
  if(length GREATER 0)
    math(EXPR length "(${length} + 1) / 3")
    set(bytes "${bytes} ")
  endif()
  if(length GREATER limit)
    message(FATAL_ERROR "${setting}: ${path}: over ${limit} bytes, too large for ${what}")
  endif()
  set(${out} "${bytes}" PARENT_SCOPE)
endfunction()

# Sets ${out} to the lines of ${bytes} (as unitctl_file_bytes gives them), a
# list of each line's bytes without its line feed: a last line without one
# counts, nothing after the last line feed does. Only hex digits and blanks
# stand in the list, so that no line splits or joins another.
function(unitctl_byte_lines bytes out)
  string(REGEX REPLACE "0a $" "" bytes "${bytes}")
  string(REPLACE "0a " ";" lines "${bytes}")
  set(${out} "${lines}" PARENT_SCOPE)
endfunction()
