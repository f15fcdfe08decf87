################################################################################
#
# unitctl
#
################################################################################

# SPDX-License-Identifier: MIT

UNITCTL_VERSION = 1.0.0~d3
UNITCTL_LICENSE = MIT
UNITCTL_LICENSE_FILES = LICENSE

# Every package's file is read by every make of the tree, so that nothing
# here may fail while the package is not selected; its settings are checked
# below only when it is, and only when make builds (BR_BUILDING).
# Relative paths are taken from the Buildroot tree, where make runs; CMake
# runs in the package's build folder.
UNITCTL_SITE = $(abspath $(call qstrip,$(BR2_PACKAGE_UNITCTL_SITE)))
ifneq ($(UNITCTL_SITE),)
UNITCTL_SITE_METHOD = local
endif
# The developers' build folders and the version control files stay behind.
UNITCTL_OVERRIDE_SRCDIR_RSYNC_EXCLUSIONS = --exclude=/build/

UNITCTL_SIGN_KEY_FILE = $(abspath $(call qstrip,$(BR2_PACKAGE_UNITCTL_SIGN_KEY_FILE)))
UNITCTL_UPGRADE_PUBLIC_KEYS = $(abspath $(call qstrip,$(BR2_PACKAGE_UNITCTL_UPGRADE_PUBLIC_KEYS)))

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

$(eval $(cmake-package))
