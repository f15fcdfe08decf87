# SPDX-License-Identifier: MIT
# The version as the tools print it and as the packages spell it, both made
# from the project's version and the development release number here:
# "1.00d3" is major 1, minor 00 and development release 3; Debian orders
# "1.0.0~d3" before the final "1.0.0". Leave UNITCTL_DEV_RELEASE empty for a
# final release. The printed form has no place for the patch number, which
# shows in the package version only.
set(UNITCTL_DEV_RELEASE 3)

if(PROJECT_VERSION_MINOR LESS 10)
  set(UNITCTL_MINOR_TEXT "0${PROJECT_VERSION_MINOR}")
else()
  set(UNITCTL_MINOR_TEXT "${PROJECT_VERSION_MINOR}")
endif()
set(UNITCTL_VERSION_TEXT "${PROJECT_VERSION_MAJOR}.${UNITCTL_MINOR_TEXT}")
set(UNITCTL_PACKAGE_VERSION "${PROJECT_VERSION}")
if(NOT UNITCTL_DEV_RELEASE STREQUAL "")
  string(APPEND UNITCTL_VERSION_TEXT "d${UNITCTL_DEV_RELEASE}")
  string(APPEND UNITCTL_PACKAGE_VERSION "~d${UNITCTL_DEV_RELEASE}")
endif()

configure_file(${CMAKE_CURRENT_LIST_DIR}/version.h.in ${CMAKE_BINARY_DIR}/generated/version/version.h @ONLY)
add_library(unitctl_version INTERFACE)
target_include_directories(unitctl_version INTERFACE ${CMAKE_BINARY_DIR}/generated/version)
