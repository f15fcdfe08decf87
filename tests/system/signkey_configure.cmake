# SPDX-License-Identifier: MIT
# Configures the project afresh with signing settings and checks the outcome:
# a refused setting must stop the configuration with a message that matches
# MESSAGE (EXPECT=fail); an accepted one must reach the generated header byte
# for byte (EXPECT=header, with BYTES the expected key initialiser list), in
# a header that only its owner can read (and, from a key file, in a build
# folder that only its owner can read), and a key file's values must not
# reach the cache. No message shows a key or chaining value given, even a
# malformed one.
# Called with -DSOURCE= -DBUILD= -DSETTINGS=NAME=VALUE|... -DEXPECT= [-DMESSAGE=] [-DBYTES=];
# @KEYS@ in SETTINGS stands for the folder of the test key files.
file(REMOVE_RECURSE ${BUILD})
string(REPLACE "@KEYS@" "${CMAKE_CURRENT_LIST_DIR}/keyfiles" SETTINGS "${SETTINGS}")
string(REPLACE "|" ";" settings "${SETTINGS}")
list(TRANSFORM settings PREPEND "-D")
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${BUILD} -G Ninja -DBUILD_TESTING=OFF ${settings}
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
foreach(setting IN LISTS settings)
  if(setting MATCHES "^-DUNITCTL_SIGN_(KEY|IV)=(.+)$")
    string(FIND "${out}${err}" "${CMAKE_MATCH_2}" at)
    if(NOT at EQUAL -1)
      message(FATAL_ERROR "configure showed the value of ${setting}:\n${out}${err}")
    endif()
  endif()
endforeach()
include(${CMAKE_CURRENT_LIST_DIR}/configure_outcome.cmake)
expect_configure_outcome("${status}" "${err}" "${SETTINGS}")
if(NOT EXPECT STREQUAL "fail")
  set(header ${BUILD}/generated/signkey.h)
  file(READ ${header} text)
  string(FIND "${text}" "${BYTES}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "generated header lacks ${BYTES}:\n${text}")
  endif()
  execute_process(COMMAND stat -c %a ${header} ${BUILD}/generated OUTPUT_VARIABLE modes)
  if(NOT modes STREQUAL "600\n700\n")
    message(FATAL_ERROR "the header and its folder may be read by others than their owner: ${modes}")
  endif()
  file(READ ${BUILD}/CMakeCache.txt cache)
  string(TOLOWER "${cache}" cache)
  string(REPLACE "0x" "" digits "${BYTES}")
  string(REPLACE ", " "" digits "${digits}")
  string(TOLOWER "${digits}" digits)
  if(SETTINGS MATCHES "KEY_FILE")
    if(cache MATCHES "${digits}")
      message(FATAL_ERROR "the key from the key file is in CMakeCache.txt")
    endif()
    if(out MATCHES "not set: using the development value")
      message(FATAL_ERROR "a key file was taken for an unset pair:\n${out}")
    endif()
    execute_process(COMMAND stat -c %a ${BUILD} OUTPUT_VARIABLE mode)
    if(NOT mode STREQUAL "700\n")
      message(FATAL_ERROR "others may read the build folder, whose objects hold the key file's pair: ${mode}")
    endif()
  endif()
endif()
file(REMOVE_RECURSE ${BUILD})
