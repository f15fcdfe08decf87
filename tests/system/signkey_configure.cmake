# SPDX-License-Identifier: MIT
# Configures the project afresh with one signing setting and checks the
# outcome: a malformed value must stop the configuration with its message
# (EXPECT=fail), a well-formed one must reach the generated header byte for
# byte (EXPECT=header, with BYTES the expected initialiser list).
# Called with -DSOURCE= -DBUILD= -DSETTING= -DVALUE= -DEXPECT= [-DBYTES=].
file(REMOVE_RECURSE ${BUILD})
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${BUILD} -G Ninja -DUNITCTL_BUILD_TESTS=OFF -D${SETTING}=${VALUE}
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(EXPECT STREQUAL "fail")
  if(status EQUAL 0)
    message(FATAL_ERROR "configuration accepted ${SETTING}=${VALUE}")
  endif()
  if(NOT err MATCHES "${SETTING} must be 32 hexadecimal digits")
    message(FATAL_ERROR "no clear message for ${SETTING}=${VALUE}:\n${err}")
  endif()
else()
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "configuration refused ${SETTING}=${VALUE}:\n${err}")
  endif()
  file(READ ${BUILD}/generated/signkey.h header)
  string(FIND "${header}" "${BYTES}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "generated header lacks ${BYTES}:\n${header}")
  endif()
  if(out MATCHES "${SETTING} not set")
    message(FATAL_ERROR "a set ${SETTING} was reported as unset")
  endif()
endif()
file(REMOVE_RECURSE ${BUILD})
