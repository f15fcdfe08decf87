# SPDX-License-Identifier: MIT
SUMMARY = "Hardware tools of an ARM9 board: USB, power, Bluetooth, upgrade signatures"
DESCRIPTION = "unitctl does one hardware job per run for the board's start-up \
and maintenance scripts and tells the outcome by its exit status; bytecount \
prints a file's size in bytes. Both need nothing but the C library."
SECTION = "admin"
LICENSE = "MIT"
LIC_FILES_CHKSUM = "file://LICENSE;md5=077ca1fba7e2a9e05cbc4120d256898b"

# The development release of 1.0.0 that prints "version 1.00d3".
PV = "1.0.0~d3"

# Where the sources come from: set UNITCTL_SRC_URI and SRCREV to your
# repository, or build a checkout in place with externalsrc:
#   INHERIT += "externalsrc"
#   EXTERNALSRC:pn-unitctl = "/path/to/unitctl"
UNITCTL_SRC_URI ??= "git://git.example.invalid/unitctl.git;protocol=https;branch=main"
SRC_URI = "${UNITCTL_SRC_URI}"
SRCREV ??= "${AUTOREV}"
S = "${WORKDIR}/git"

inherit cmake

# The production key file, read when unitctl is configured: set it in
# local.conf or a distro configuration, never in a layer that others read.
# UNITCTL_ALLOW_DEV_KEY = "1" builds a development image with the development
# pair instead.
UNITCTL_SIGN_KEY_FILE ??= ""
UNITCTL_ALLOW_DEV_KEY ??= "0"

# A size-optimised release build; it refuses the development pair unless told.
EXTRA_OECMAKE = "-DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=MinSizeRel \
    ${@'-DUNITCTL_ALLOW_DEV_KEY=ON' if d.getVar('UNITCTL_ALLOW_DEV_KEY') == '1' \
       else '-DUNITCTL_SIGN_KEY_FILE=' + d.getVar('UNITCTL_SIGN_KEY_FILE')}"

python () {
    if d.getVar('UNITCTL_ALLOW_DEV_KEY') != '1' and not d.getVar('UNITCTL_SIGN_KEY_FILE'):
        raise bb.parse.SkipRecipe("set UNITCTL_SIGN_KEY_FILE to the production key file "
                                  "(or UNITCTL_ALLOW_DEV_KEY = \"1\" for a development image)")
    if d.getVar('UNITCTL_SIGN_KEY_FILE'):
        # A new key file means a new build.
        d.appendVarFlag('do_configure', 'file-checksums', ' ${UNITCTL_SIGN_KEY_FILE}:True')
}
