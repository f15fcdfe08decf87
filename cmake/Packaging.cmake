# SPDX-License-Identifier: MIT
# Debian packages, made by cpack from a build configured with
# UNITCTL_PACKAGE=ON. A cross build makes the board's: "unitctl" (component
# board). A host build makes the development host's: "unitctl-sim" (component
# sim), the simulated board for script writers, which carries the development
# signing pair alone, and "unitctl-host" (component host), the signing tool of
# the build servers, which carries the production pair.
set(UNITCTL_MAINTAINER "unitctl developers <unitctl@localhost.invalid>"
    CACHE STRING "Maintainer field of the Debian packages: Name <address>")
set(UNITCTL_DEB_ARCH "" CACHE STRING "Debian architecture of the packages; empty: the compiler's target, by dpkg-architecture")

set(UNITCTL_BOARD_PACKAGE unitctl)
set(UNITCTL_SIM_PACKAGE unitctl-sim)
set(UNITCTL_HOST_PACKAGE unitctl-host)

# The board script that the example start-up units run (init.d/S60usbgadget,
# systemd/usbgadget.service), where they run it.
install(PROGRAMS ${PROJECT_SOURCE_DIR}/examples/usbgadget.sh DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/unitctl
        COMPONENT board)
# devboard run starts bytecount beside it; the example scripts are what
# devboard(1) runs. Their modes are set here, not taken from the checkout,
# whose modes follow the umask of its clone: the scripts are programs, the
# systemd unit is not.
if(UNITCTL_BUILD_SIM)
  install(TARGETS bytecount RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT sim)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${UNITCTL_SIM_PACKAGE}/examples
          COMPONENT sim
          FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE
          PATTERN "*.service" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endif()

# Files every Debian package carries: its licence and its changelog. Each
# further argument is a stanza of the copyright file for what the package
# carries of others, under the same licence.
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
  set(others "")
  foreach(stanza IN LISTS ARGN)
    string(APPEND others "${stanza}\n")
  endforeach()
  file(WRITE ${dir}/copyright
       "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
       "Upstream-Name: unitctl\n\nFiles: *\nCopyright: ${holder}\nLicense: MIT\n\n${others}"
       "License: MIT\n ${licence}\n")
  string(TIMESTAMP date "%a, %d %b %Y %H:%M:%S +0000" UTC)
  file(WRITE ${dir}/changelog
       "${package} (${UNITCTL_PACKAGE_VERSION}) unstable; urgency=medium\n\n"
       "  * Release ${UNITCTL_VERSION_TEXT}.\n\n -- ${UNITCTL_MAINTAINER}  ${date}\n")
  execute_process(COMMAND gzip -9n -f ${dir}/changelog COMMAND_ERROR_IS_FATAL ANY)
  install(FILES ${dir}/copyright ${dir}/changelog.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package}
          COMPONENT ${component})
endfunction()

# A board package with upgrade keys carries BearSSL inside unitctl, linked
# statically (cmake/DebLibcDepends.cmake stops at a shared one): its
# copyright file has BearSSL's stanza, and its control data names the Debian
# source the library was built from (Static-Built-Using), so that the tools
# that list what a package holds, and their vulnerability checks, see it.
# The version is that of the Debian changelog installed beside BearSSL's
# headers (a libbearssl-dev, unpacked or installed), or the setting below.
function(unitctl_bearssl_source out)
  set(UNITCTL_BEARSSL_SOURCE_VERSION "" CACHE STRING
      "Debian source version of the BearSSL that a keyed board package links (empty: its Debian changelog's)")
  set(debian_version "[0-9][A-Za-z0-9.+~:-]*")
  set(source "bearssl (= ${UNITCTL_BEARSSL_SOURCE_VERSION})")
  if(UNITCTL_BEARSSL_SOURCE_VERSION STREQUAL "")
    get_filename_component(prefix "${UNITCTL_BEARSSL_INCLUDE_DIR}" DIRECTORY)
    file(GLOB changelog "${prefix}/share/doc/libbearssl-dev/changelog.Debian.gz")
    if(changelog STREQUAL "")
      message(FATAL_ERROR "The board package links BearSSL statically, and its Static-Built-Using field needs "
                          "the Debian source version of it: no ${prefix}/share/doc/libbearssl-dev/changelog.Debian.gz, "
                          "so set UNITCTL_BEARSSL_SOURCE_VERSION")
    endif()
    execute_process(COMMAND gzip -dc ${changelog} OUTPUT_VARIABLE entries COMMAND_ERROR_IS_FATAL ANY)
    if(NOT entries MATCHES "^([a-z0-9][a-z0-9.+-]+) \\((${debian_version})\\)")
      message(FATAL_ERROR "${changelog}: its first line names no source package and version: "
                          "set UNITCTL_BEARSSL_SOURCE_VERSION")
    endif()
    set(source "${CMAKE_MATCH_1} (= ${CMAKE_MATCH_2})")
  elseif(NOT UNITCTL_BEARSSL_SOURCE_VERSION MATCHES "^${debian_version}$")
    message(FATAL_ERROR "UNITCTL_BEARSSL_SOURCE_VERSION: not a Debian version")
  endif()
  message(STATUS "Board package: Static-Built-Using: ${source}")
  set(${out} "${source}" PARENT_SCOPE)
endfunction()
# As BearSSL's own licence file states it.
set(UNITCTL_BEARSSL_STANZA "Files: bearssl/*
Copyright: 2016 Thomas Pornin <pornin@bolet.org>
License: MIT
Comment: BearSSL, linked statically into unitctl for the check of upgrade
 signatures.
")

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
list(APPEND CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/DebLibcDepends.cmake)

set(CPACK_DEBIAN_SIM_PACKAGE_NAME ${UNITCTL_SIM_PACKAGE})
set(CPACK_DEBIAN_SIM_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_SIM_PACKAGE_SHLIBDEPS ON)
set(CPACK_COMPONENT_SIM_DESCRIPTION
    "simulated board for writing and testing unitctl board scripts
unitctl-sim runs unitctl's commands against a simulated board that devboard
creates, drives and inspects, so that board scripts can be written and
tested without the hardware; devboard run runs a board script unchanged
against it. With bytecount and the example board scripts. It signs and
checks upgrade files with the development key only.")

set(CPACK_DEBIAN_HOST_PACKAGE_NAME ${UNITCTL_HOST_PACKAGE})
set(CPACK_DEBIAN_HOST_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_HOST_PACKAGE_SHLIBDEPS ON)
set(CPACK_COMPONENT_HOST_DESCRIPTION
    "upgrade file signing for unitctl boards on build servers
upgradesign makes and checks the signatures of upgrade files for the
board without the board, with the build's signing key or a key file.")

# The board package from a cross build; a host build makes the host's, whose
# bytecount (in the simulator's package) would clash with a board package's.
set(CPACK_COMPONENTS_ALL "")
if(CMAKE_CROSSCOMPILING)
  list(APPEND CPACK_COMPONENTS_ALL board)
elseif(UNITCTL_BUILD_SIM)
  list(APPEND CPACK_COMPONENTS_ALL sim)
endif()
if(TARGET upgradesign)
  list(APPEND CPACK_COMPONENTS_ALL host)
endif()

# Only a build configured for packages makes them; cpack stops any other.
set(CPACK_UNITCTL_PACKAGE ${UNITCTL_PACKAGE})
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/CPackProject.cmake)

if(UNITCTL_PACKAGE)
  unitctl_deb_arch(CPACK_DEBIAN_PACKAGE_ARCHITECTURE)
  # devboard compiles JSON for Modern C++ in (a library of headers alone).
  set(UNITCTL_SIM_STANZAS "Files: nlohmann-json/*
Copyright: 2013-2022 Niels Lohmann
 2009 Florian Loitsch
 2008-2009 Bjoern Hoehrmann <bjoern@hoehrmann.de>
License: MIT
Comment: JSON for Modern C++, whose headers devboard is compiled with.
")
  set(UNITCTL_BOARD_STANZAS "")
  if("board" IN_LIST CPACK_COMPONENTS_ALL AND NOT UNITCTL_UPGRADE_PUBLIC_KEYS STREQUAL "")
    unitctl_bearssl_source(bearssl)
    # cpack has no field for it; it writes each field's text as given, so
    # that the line after the Source field's is a field of its own.
    set(CPACK_DEBIAN_BOARD_PACKAGE_SOURCE "${UNITCTL_BOARD_PACKAGE}\nStatic-Built-Using: ${bearssl}")
    set(UNITCTL_BOARD_STANZAS "${UNITCTL_BEARSSL_STANZA}")
  endif()
  foreach(component IN LISTS CPACK_COMPONENTS_ALL)
    string(TOUPPER ${component} upper)
    unitctl_package_docs(${component} ${UNITCTL_${upper}_PACKAGE} ${UNITCTL_${upper}_STANZAS})
  endforeach()
endif()
include(CPack)
