# SPDX-License-Identifier: MIT
# Read by cpack for each generator: packages come only from a build that was
# configured for them, which is where the development signing key is refused.
if(NOT CPACK_UNITCTL_PACKAGE)
  message(FATAL_ERROR "This build is not configured for packages: configure it with -DUNITCTL_PACKAGE=ON "
                      "and -DUNITCTL_SIGN_KEY_FILE=<production key file> (presets package-armel, package-host)")
endif()
