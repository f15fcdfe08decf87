################################################################################
#
# unitctl
#
################################################################################
# SPDX-License-Identifier: MIT

UNITCTL_VERSION = 1.0.0~d3
UNITCTL_SITE = $(call qstrip,$(BR2_PACKAGE_UNITCTL_SITE))
UNITCTL_SITE_METHOD = local
UNITCTL_LICENSE = MIT
UNITCTL_LICENSE_FILES = LICENSE

# The cmake infrastructure passes the toolchain file, CMAKE_INSTALL_PREFIX=/usr,
# BUILD_TESTING=OFF and the build type, and installs with make install/fast.
# A cross build compiles unitctl and bytecount alone.
UNITCTL_SIGN_KEY_FILE = $(call qstrip,$(BR2_PACKAGE_UNITCTL_SIGN_KEY_FILE))

ifeq ($(BR2_PACKAGE_UNITCTL_DEV_KEY),y)
UNITCTL_CONF_OPTS += -DUNITCTL_ALLOW_DEV_KEY=ON
else
UNITCTL_CONF_OPTS += -DUNITCTL_SIGN_KEY_FILE=$(UNITCTL_SIGN_KEY_FILE)
# Debug images too: a board must never get the development key by accident.
define UNITCTL_CHECK_SIGN_KEY
	@if [ -z "$(UNITCTL_SIGN_KEY_FILE)" ]; then \
		echo "unitctl: set BR2_PACKAGE_UNITCTL_SIGN_KEY_FILE, or BR2_PACKAGE_UNITCTL_DEV_KEY for a development image"; \
		exit 1; \
	fi
endef
UNITCTL_PRE_CONFIGURE_HOOKS += UNITCTL_CHECK_SIGN_KEY
endif

$(eval $(cmake-package))
