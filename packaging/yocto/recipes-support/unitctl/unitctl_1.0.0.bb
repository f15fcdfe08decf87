# SPDX-License-Identifier: MIT
SUMMARY = "Hardware tools of an ARM9 board: USB, power, Bluetooth, upgrade signatures"
DESCRIPTION = "unitctl does one hardware job per run for the board's start-up \
and maintenance scripts and tells the outcome by its exit status; bytecount \
prints a file's size in bytes. Both need nothing but the C library. With \
upgrade keys unitctl links BearSSL: one built with the stack protector makes \
it name the C library's dynamic loader (ld-linux.so.3 on armel) among its \
libraries too, and a shared one needs libbearssl on the board. With the \
board script that waits for the USB host at start-up."
SECTION = "admin"
LICENSE = "MIT"
LIC_FILES_CHKSUM = "file://LICENSE;md5=077ca1fba7e2a9e05cbc4120d256898b"

# The development release of 1.0.0 that prints "version 1.00d3", built from
# a commit of its repository: "+git" has the commit added to the version.
PV = "1.0.0~d3+git"

# Where the sources come from: set UNITCTL_SRC_URI to your repository and
# the commit to build with SRCREV:pn-unitctl in local.conf, or build a
# checkout in place with externalsrc:
#   INHERIT += "externalsrc"
#   EXTERNALSRC:pn-unitctl = "/path/to/unitctl"
# The sources are unpacked to ${BP}, the default S of every release since
# 5.0: no S to set.
UNITCTL_SRC_URI ??= "git://git.example.invalid/unitctl.git;protocol=https;branch=main"
SRC_URI = "${UNITCTL_SRC_URI};destsuffix=${BP}"
# The fallback revision knows every setting the recipe passes (the configure
# step below stops the build at one it does not know).
SRCREV ?= "a5b2df2231877667609711123420e504489788e3"

inherit cmake

# The production key file, read when unitctl is configured: set it in
# local.conf or a distro configuration, never in a layer that others read.
# UNITCTL_ALLOW_DEV_KEY = "1" builds a development image with the development
# pair instead; the two together are refused, as is a key file that is not
# there.
UNITCTL_SIGN_KEY_FILE ??= ""
UNITCTL_ALLOW_DEV_KEY ??= "0"

# A board that requires signed upgrade files, off by default:
#   PACKAGECONFIG:append:pn-unitctl = " upgrade-keys"
#   UNITCTL_UPGRADE_PUBLIC_KEYS = "/secure/upgrade-keys.pub"
# the file of P-256 public keys in PEM (as "openssl pkey -pubout" and
# "upgradesign keygen" write them), an absolute path; the recipe is skipped
# without it. BearSSL checks the signatures: its recipe is in
# meta-openembedded's meta-networking layer, which must then be in BBLAYERS
# with the meta-oe and meta-python layers it needs, all from the
# meta-openembedded branch of the OE-core release (wrynose for 6.0);
# without meta-networking bitbake stops with "Nothing PROVIDES 'bearssl'".
# The openssl command checks each key when unitctl is configured.
# unitctl links BearSSL's static library where the sysroot has one, and then
# needs the C library alone (its dynamic loader too, which exports the stack
# guard to a BearSSL built with the stack protector); with the shared library
# alone it needs that on the board too. Where bearssl's recipe keeps its
# static library only while DISABLE_STATIC is empty,
# DISABLE_STATIC:pn-bearssl = "" in local.conf keeps it; one that installs
# the shared library alone needs a bbappend that installs
# build/libbearssl.a into ${libdir} too.
UNITCTL_UPGRADE_PUBLIC_KEYS ??= ""
PACKAGECONFIG ??= ""
PACKAGECONFIG[upgrade-keys] = "-DUNITCTL_UPGRADE_PUBLIC_KEYS=${UNITCTL_UPGRADE_PUBLIC_KEYS},,bearssl openssl-native"

# A size-optimised release build; it refuses the development pair unless told.
EXTRA_OECMAKE = "-DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=MinSizeRel \
    ${@'-DUNITCTL_ALLOW_DEV_KEY=ON' if d.getVar('UNITCTL_ALLOW_DEV_KEY') == '1' \
       else '-DUNITCTL_SIGN_KEY_FILE=' + d.getVar('UNITCTL_SIGN_KEY_FILE')}"

# The file a setting names, which the configure reads: skips the recipe,
# saying what to set, while it is unset or not there.
def unitctl_require_file(d, setting, unset):
    path = d.getVar(setting)
    if not path:
        raise bb.parse.SkipRecipe("set %s to %s" % (setting, unset))
    if not os.path.isabs(path) or not os.path.isfile(path):
        raise bb.parse.SkipRecipe("%s: %s: no such file (an absolute path is needed)" % (setting, path))
    # A new file means a new build.
    d.appendVarFlag('do_configure', 'file-checksums', ' %s:True' % path)

python () {
    if bb.utils.contains('PACKAGECONFIG', 'upgrade-keys', True, False, d):
        unitctl_require_file(d, 'UNITCTL_UPGRADE_PUBLIC_KEYS', 'the file of public keys')
    key_file = d.getVar('UNITCTL_SIGN_KEY_FILE')
    dev_key = d.getVar('UNITCTL_ALLOW_DEV_KEY') == '1'
    if dev_key and key_file:
        raise bb.parse.SkipRecipe("UNITCTL_SIGN_KEY_FILE and UNITCTL_ALLOW_DEV_KEY = \"1\" are both set: "
                                  "keep the one that is meant")
    if not dev_key:
        unitctl_require_file(d, 'UNITCTL_SIGN_KEY_FILE',
                             'the production key file (or UNITCTL_ALLOW_DEV_KEY = "1" for a development image)')
}

# A -D setting that the source does not declare stays in CMakeCache.txt with
# the type UNINITIALIZED, and CMake only warns: a revision older than a
# setting would build a board without it (with upgrade keys on, one that
# checks the MAC alone). Each such setting of the project's stops the build.
unitctl_refuse_unknown_settings() {
	unknown=$(sed -n 's/^\(UNITCTL_[A-Za-z0-9_]*\):UNINITIALIZED=.*/\1/p' ${B}/CMakeCache.txt)
	[ -n "$unknown" ] || return 0
	for setting in $unknown; do
		bberror "$setting: the source does not know this setting (too old a revision, or a misspelling)"
	done
	bbfatal "unitctl's configure dropped the settings above: build a revision that knows them (SRCREV), or correct their names"
}

do_configure:append() {
	unitctl_refuse_unknown_settings
}

# The names CVE tools look unitctl up by. Its version as they compare
# versions: OE's own comparison takes "1.0.0~d3" for 1.0.0 itself, while the
# development release comes before it, as "1.0.0-dev3" does. A keyed unitctl
# holds BearSSL too, but CVE_PRODUCT stays unitctl's alone: every product it
# names gets unitctl's version. bearssl is its own recipe in DEPENDS, with
# its own name and version, and the SPDX documents name it as a build
# dependency of unitctl.
CVE_PRODUCT = "unitctl"
CVE_VERSION = "${@d.getVar('PV').split('+')[0].replace('~d', '-dev')}"
