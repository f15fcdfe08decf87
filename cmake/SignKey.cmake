# SPDX-License-Identifier: MIT
# Upgrade signing key and initial chaining value, fixed per build. Every tool
# that makes or checks upgrade files for a device must be built with the same
# pair; boards in the field take them from the release build's cache.
set(UNITCTL_SIGN_KEY "" CACHE STRING "AES-128 key for upgrade signatures (32 hex digits)")
set(UNITCTL_SIGN_IV "" CACHE STRING "Initial chaining value for upgrade signatures (32 hex digits)")

# Development pair: lets a checkout build and test without the release
# secrets. A release build sets its own pair, which the development one must
# never be.
set(UNITCTL_DEV_SIGN_KEY "aab559970088e1bae1b8f0f00012a9e7")
set(UNITCTL_DEV_SIGN_IV "1280c340bee82db3d972e37f23cf314e")

# Sets ${out} to the C initialiser list of the 16 bytes in ${setting}, or the
# development value when the setting is empty; a malformed value stops the
# configuration.
function(unitctl_sign_bytes setting default out)
  set(hex "${${setting}}")
  if(hex STREQUAL "")
    message(STATUS "${setting} not set: using the development value; set it for builds that sign or check real upgrade files")
    set(hex "${default}")
  endif()
  if(NOT hex MATCHES "^[0-9A-Fa-f]+$")
    message(FATAL_ERROR "${setting} must be 32 hexadecimal digits; \"${hex}\" holds other characters")
  endif()
  string(LENGTH "${hex}" digits)
  if(NOT digits EQUAL 32)
    message(FATAL_ERROR "${setting} must be 32 hexadecimal digits; \"${hex}\" has ${digits}")
  endif()
  string(REGEX REPLACE "(..)" "0x\\1, " bytes "${hex}")
  string(REGEX REPLACE ", $" "" bytes "${bytes}")
  set(${out} "${bytes}" PARENT_SCOPE)
  set(${out}_HEX "${hex}" PARENT_SCOPE)
endfunction()

unitctl_sign_bytes(UNITCTL_SIGN_KEY ${UNITCTL_DEV_SIGN_KEY} UNITCTL_SIGN_KEY_BYTES)
unitctl_sign_bytes(UNITCTL_SIGN_IV ${UNITCTL_DEV_SIGN_IV} UNITCTL_SIGN_IV_BYTES)

# The values reach the code through a header in the build tree only.
set(UNITCTL_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
configure_file(${CMAKE_CURRENT_LIST_DIR}/signkey.h.in ${UNITCTL_GENERATED_DIR}/signkey.h @ONLY)
