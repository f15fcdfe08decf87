# SPDX-License-Identifier: MIT
# Configures the project afresh with a file of upgrade public keys and checks
# the outcome: a refused file must stop the configuration with a message that
# matches MESSAGE (EXPECT=fail); an accepted one must reach the board's key
# set (EXPECT=keys): COUNT keys, the first starting with FIRST, and a change
# of the file must configure the build again. It configures with a copy of
# an accepted file, which it then changes.
# Called with -DSOURCE= -DBUILD= -DKEYS= -DEXPECT= [-DMESSAGE=] [-DCOUNT= -DFIRST=].
file(REMOVE_RECURSE ${BUILD})
if(NOT EXPECT STREQUAL "fail")
  configure_file(${KEYS} ${BUILD}.pub COPYONLY)
  set(KEYS ${BUILD}.pub)
endif()
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${BUILD} -G Ninja -DCMAKE_BUILD_TYPE=Debug -DBUILD_TESTING=OFF
          -DUNITCTL_UPGRADE_PUBLIC_KEYS=${KEYS}
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
include(${CMAKE_CURRENT_LIST_DIR}/configure_outcome.cmake)
expect_configure_outcome("${status}" "${err}" "${KEYS}")
if(NOT EXPECT STREQUAL "fail")
  file(READ ${BUILD}/unitctl/signing/board_keys/upgradekeys.h text)
  if(NOT text MATCHES "#define UNITCTL_UPGRADE_KEY_COUNT ${COUNT}\n" OR NOT text MATCHES "{${FIRST}")
    message(FATAL_ERROR "the key set is not ${COUNT} keys starting {${FIRST}:\n${text}")
  endif()
  if(NOT out MATCHES "Upgrade public keys: ${COUNT} from ${KEYS};")
    message(FATAL_ERROR "configure did not say what the board requires:\n${out}")
  endif()
  file(WRITE ${KEYS} "# the keys are gone\n")
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD} --target build.ninja
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REGEX REPLACE "\n *" " " said "${out}${err}")  # as CMake wraps it
  if(status EQUAL 0 OR NOT said MATCHES "no public key in it")
    message(FATAL_ERROR "a change of the file did not configure the build again:\n${out}${err}")
  endif()
  file(REMOVE ${KEYS})
endif()
file(REMOVE_RECURSE ${BUILD})
