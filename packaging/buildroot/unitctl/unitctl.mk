################################################################################
#
# unitctl
#
################################################################################

# SPDX-License-Identifier: MIT

UNITCTL_VERSION = 1.0.0~d3
UNITCTL_LICENSE = MIT
UNITCTL_LICENSE_FILES = LICENSE
# The release is the CPE's version, the development release after the "~"
# its update (cpe:2.3:a:unitctl:unitctl:1.0.0:d3:...); a release has none.
UNITCTL_CPE_ID_VENDOR = unitctl
UNITCTL_CPE_ID_VERSION = $(firstword $(subst ~, ,$(UNITCTL_VERSION)))
UNITCTL_CPE_ID_UPDATE = $(or $(word 2,$(subst ~, ,$(UNITCTL_VERSION))),-)

# Every package's file is read by every make of the tree, so that nothing
# here may fail while the package is not selected; its settings are checked
# below only when it is, and only when make builds (BR_BUILDING).
# Relative paths are taken from the Buildroot tree, where make runs; CMake
# runs in the package's build folder.
UNITCTL_SITE = $(abspath $(call qstrip,$(BR2_PACKAGE_UNITCTL_SITE)))
ifneq ($(UNITCTL_SITE),)
UNITCTL_SITE_METHOD = local
endif

UNITCTL_SIGN_KEY_FILE = $(abspath $(call qstrip,$(BR2_PACKAGE_UNITCTL_SIGN_KEY_FILE)))
UNITCTL_UPGRADE_PUBLIC_KEYS = $(abspath $(call qstrip,$(BR2_PACKAGE_UNITCTL_UPGRADE_PUBLIC_KEYS)))

# What of the checkout is copied to be built, and archived by legal-info:
# not its version control files (Buildroot leaves them anyway), nor the
# developers' builds, whose generated/signkey.h and binaries hold a key:
# build/, where the presets build, and any other folder with a
# CMakeCache.txt, sought when the copy is made; nor the key file, when it
# is kept in the checkout, whichever links either path goes through. A
# checkout that is a build folder itself cannot be copied without its build.
UNITCTL_BUILD_FOLDERS = $(shell find -H $(UNITCTL_SITE) \
	\( -path $(UNITCTL_SITE)/build -o -name .git \) -prune -o \
	-type d -exec test -e {}/CMakeCache.txt \; -prune -printf '/%P/\n')
UNITCTL_OVERRIDE_SRCDIR_RSYNC_EXCLUSIONS = \
	$(if $(wildcard $(UNITCTL_SITE)/CMakeCache.txt),$(error unitctl: $(UNITCTL_SITE) holds a CMake build (CMakeCache.txt) whose files carry the key: build the checkout in a folder of its own$(comma) such as build/)) \
	--exclude=/build/ \
	$(addprefix --exclude=,$(UNITCTL_BUILD_FOLDERS)) \
	$(patsubst $(realpath $(UNITCTL_SITE))/%,--exclude=/%,$(filter $(realpath $(UNITCTL_SITE))/%,$(realpath $(UNITCTL_SIGN_KEY_FILE))))
# legal-info archives its own copy of a local package's source, made with
# Buildroot's version control exclusions alone: here with the ones above
# too, for this package's copy only (private: not for its prerequisites).
unitctl-legal-info: private RSYNC_VCS_EXCLUSIONS += $(UNITCTL_OVERRIDE_SRCDIR_RSYNC_EXCLUSIONS)

# The cmake infrastructure passes the toolchain file, CMAKE_INSTALL_PREFIX=/usr,
# BUILD_TESTING=OFF and the build type, and installs with make install/fast.
# A cross build compiles unitctl and bytecount alone.
ifeq ($(BR2_PACKAGE_UNITCTL_DEV_KEY),y)
UNITCTL_CONF_OPTS += -DUNITCTL_ALLOW_DEV_KEY=ON
else
UNITCTL_CONF_OPTS += -DUNITCTL_SIGN_KEY_FILE=$(UNITCTL_SIGN_KEY_FILE)
endif

# BearSSL from the staging folder, its static library where there is one.
ifeq ($(BR2_PACKAGE_UNITCTL_UPGRADE_KEYS),y)
UNITCTL_DEPENDENCIES += bearssl
UNITCTL_CONF_OPTS += -DUNITCTL_UPGRADE_PUBLIC_KEYS=$(UNITCTL_UPGRADE_PUBLIC_KEYS)
endif

# Stops make unless the setting BR2_PACKAGE_UNITCTL_$(1) names a file; $(2)
# says what it is to name.
UNITCTL_REQUIRE_FILE = $(if $(UNITCTL_$(1)),$(if $(wildcard $(UNITCTL_$(1))),,$(error unitctl: BR2_PACKAGE_UNITCTL_$(1): $(UNITCTL_$(1)): no such file)),$(error unitctl: set BR2_PACKAGE_UNITCTL_$(1) to $(2)))

ifeq ($(BR2_PACKAGE_UNITCTL)$(BR_BUILDING),yy)
ifeq ($(UNITCTL_SITE),)
$(error unitctl: set BR2_PACKAGE_UNITCTL_SITE to the unitctl source directory)
endif
# Debug images too: a board must never get the development key by accident.
ifneq ($(BR2_PACKAGE_UNITCTL_DEV_KEY),y)
$(call UNITCTL_REQUIRE_FILE,SIGN_KEY_FILE,the production key file$(comma) or BR2_PACKAGE_UNITCTL_DEV_KEY for a development image)
endif
ifeq ($(BR2_PACKAGE_UNITCTL_UPGRADE_KEYS),y)
$(call UNITCTL_REQUIRE_FILE,UPGRADE_PUBLIC_KEYS,the file of public keys)
endif
endif

# A source older than a setting, or a misspelt setting, leaves the -D
# option in CMakeCache.txt as UNINITIALIZED, and the board would be built
# without it: the build stops after CMake's configure, naming each one.
define UNITCTL_REFUSE_UNKNOWN_SETTINGS
	$(Q)unknown=$$(sed -n 's/^\(UNITCTL_[A-Za-z0-9_]*\):UNINITIALIZED=.*/\1/p' $(UNITCTL_BUILDDIR)/CMakeCache.txt) && \
	for setting in $$unknown; do \
		echo "unitctl: $$setting: the source does not know this setting (too old a revision, or a misspelling)" >&2; \
	done && \
	test -z "$$unknown"
endef
UNITCTL_POST_CONFIGURE_HOOKS += UNITCTL_REFUSE_UNKNOWN_SETTINGS

$(eval $(cmake-package))
