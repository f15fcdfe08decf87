# SPDX-License-Identifier: MIT
# Read by cpack for each generator: packages come only from a build that was
# configured for them, which is where the development signing key is refused.
if(NOT CPACK_UNITCTL_PACKAGE)
  message(FATAL_ERROR "This build is not configured for packages: configure it with -DUNITCTL_PACKAGE=ON "
                      "and -DUNITCTL_SIGN_KEY_FILE=<production key file> (presets package-armel, package-host)")
endif()
# Every date in the packages is the one their changelogs have, the
# configure's (cmake/Reproducible.cmake): cpack's DEB generator dates the
# files and the archive members by SOURCE_DATE_EPOCH.
if(NOT CPACK_UNITCTL_SOURCE_DATE_EPOCH STREQUAL "")
  set(ENV{SOURCE_DATE_EPOCH} ${CPACK_UNITCTL_SOURCE_DATE_EPOCH})
endif()
