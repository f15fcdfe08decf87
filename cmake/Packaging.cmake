# SPDX-License-Identifier: MIT
# Debian packages, made by cpack from a build configured with
# UNITCTL_PACKAGE=ON: "unitctl" holds the board tools (component board) for
# the build's target architecture, "unitctl-host" the development host's tools
# (component host), when the build makes them.
set(UNITCTL_MAINTAINER "unitctl developers <unitctl@localhost.invalid>"
    CACHE STRING "Maintainer field of the Debian packages: Name <address>")
set(UNITCTL_DEB_ARCH "" CACHE STRING "Debian architecture of the packages; empty: the compiler's target, by dpkg-architecture")

set(UNITCTL_BOARD_PACKAGE unitctl)
set(UNITCTL_HOST_PACKAGE unitctl-host)

# Files every Debian package carries: its licence and its changelog.
function(unitctl_package_docs component package)
  set(dir ${CMAKE_BINARY_DIR}/packaging/${package})
  file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence)
  string(REGEX MATCH "Copyright \\(c\\) ([^\n]+)" holder "${licence}")
  set(holder "${CMAKE_MATCH_1}")
  string(FIND "${licence}" "Permission is hereby granted" start)
  string(SUBSTRING "${licence}" ${start} -1 licence)
  string(STRIP "${licence}" licence)
  string(REPLACE "\n\n" "\n.\n" licence "${licence}")
  string(REPLACE "\n" "\n " licence "${licence}")
  file(WRITE ${dir}/copyright
       "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
       "Upstream-Name: unitctl\n\nFiles: *\nCopyright: ${holder}\nLicense: MIT\n ${licence}\n")
  string(TIMESTAMP date "%a, %d %b %Y %H:%M:%S +0000" UTC)
  file(WRITE ${dir}/changelog
       "${package} (${UNITCTL_PACKAGE_VERSION}) unstable; urgency=medium\n\n"
       "  * Release ${UNITCTL_VERSION_TEXT}.\n\n -- ${UNITCTL_MAINTAINER}  ${date}\n")
  execute_process(COMMAND gzip -9n -f ${dir}/changelog COMMAND_ERROR_IS_FATAL ANY)
  install(FILES ${dir}/copyright ${dir}/changelog.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package}
          COMPONENT ${component})
endfunction()

# The Debian architecture that the compiler builds for.
function(unitctl_deb_arch out)
  if(NOT UNITCTL_DEB_ARCH STREQUAL "")
    set(${out} ${UNITCTL_DEB_ARCH} PARENT_SCOPE)
    return()
  endif()
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpmachine OUTPUT_VARIABLE triplet OUTPUT_STRIP_TRAILING_WHITESPACE
                  COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND dpkg-architecture -t${triplet} -qDEB_HOST_ARCH OUTPUT_VARIABLE arch
                  ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR arch STREQUAL "")
    message(FATAL_ERROR "No Debian architecture for the compiler's target ${triplet}: set UNITCTL_DEB_ARCH")
  endif()
  set(${out} ${arch} PARENT_SCOPE)
endfunction()

set(CPACK_PACKAGE_NAME unitctl)
set(CPACK_PACKAGE_VERSION ${UNITCTL_PACKAGE_VERSION})
set(CPACK_PACKAGE_CONTACT ${UNITCTL_MAINTAINER})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${UNITCTL_MAINTAINER})

set(CPACK_DEBIAN_BOARD_PACKAGE_NAME ${UNITCTL_BOARD_PACKAGE})
set(CPACK_DEBIAN_BOARD_PACKAGE_SECTION admin)
set(CPACK_COMPONENT_BOARD_DESCRIPTION
    "hardware tools of an ARM9 board: USB, power, Bluetooth, upgrade signatures
unitctl does one hardware job per run for the start-up and maintenance
scripts of a battery-powered ARM9 board and tells the outcome by its exit
status: waiting for the USB gadget, the USB host drive check, the power
button, the battery gauge and screen icon, the BT2 Bluetooth module's
settings, and the signature of upgrade files. bytecount prints a file's
size in bytes.")
# The board tools need the C library alone; its lowest version comes from
# their symbol versions, read by the same toolchain's readelf when cpack has
# staged them (dpkg-shlibdeps knows no foreign architecture's symbols).
set(CPACK_UNITCTL_READELF ${CMAKE_READELF})
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/DebLibcDepends.cmake)

set(CPACK_DEBIAN_HOST_PACKAGE_NAME ${UNITCTL_HOST_PACKAGE})
set(CPACK_DEBIAN_HOST_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_HOST_PACKAGE_SHLIBDEPS ON)
set(CPACK_COMPONENT_HOST_DESCRIPTION
    "host tools for unitctl: a simulated board and upgrade signing
unitctl-sim runs unitctl's commands against a simulated board that devboard
creates, drives and inspects, so that board scripts can be written and
tested without the hardware. upgradesign makes and checks upgrade
files on build servers.")

# The host package when the build makes any host tool.
if(UNITCTL_BUILD_SIM OR TARGET upgradesign)
  set(UNITCTL_HOST_TOOLS ON)
else()
  set(UNITCTL_HOST_TOOLS OFF)
endif()
set(CPACK_COMPONENTS_ALL board)
if(UNITCTL_HOST_TOOLS)
  list(APPEND CPACK_COMPONENTS_ALL host)
endif()

# Only a build configured for packages makes them; cpack stops any other.
set(CPACK_UNITCTL_PACKAGE ${UNITCTL_PACKAGE})
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/CPackProject.cmake)

if(UNITCTL_PACKAGE)
  unitctl_deb_arch(CPACK_DEBIAN_PACKAGE_ARCHITECTURE)
  unitctl_package_docs(board ${UNITCTL_BOARD_PACKAGE})
  if(UNITCTL_HOST_TOOLS)
    unitctl_package_docs(host ${UNITCTL_HOST_PACKAGE})
  endif()
endif()
include(CPack)
