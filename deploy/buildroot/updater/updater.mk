################################################################################
#
# updater
#
################################################################################

# This repository, two folders above this BR2_EXTERNAL tree:
#   make BR2_EXTERNAL=/path/to/updater/deploy/buildroot menuconfig
UPDATER_VERSION = 1.0
UPDATER_SITE = $(BR2_EXTERNAL_UPDATER_PATH)/../..
UPDATER_SITE_METHOD = local
UPDATER_LICENSE = PROPRIETARY
UPDATER_DEPENDENCIES = host-pkgconf mosquitto json-for-modern-cpp openssl

# The tests and benchmarks run only on a machine that runs the target's
# programs; the units name /usr/bin and /usr/libexec, the prefix of the
# target; no dpkg here.
UPDATER_CONF_OPTS = \
	-DUPDATER_BUILD_TESTS=OFF \
	-DUPDATER_BUILD_BENCH=OFF \
	-DUPDATER_BUILD_FUZZ=OFF \
	-DUPDATER_DEB_SHLIBDEPS=OFF \
	-DUPDATER_INSTALL_SYSTEMD_UNITDIR=/usr/lib/systemd/system \
	-DUPDATER_INSTALL_BROKER_CONFDIR=/etc/mosquitto/conf.d

# 32-bit targets: a 64-bit time_t and off_t, as the project's own armhf
# build has them; the service does not build without.
ifeq ($(BR2_ARCH_IS_64),)
UPDATER_CONF_OPTS += -DCMAKE_CXX_FLAGS="$(TARGET_CXXFLAGS) -D_TIME_BITS=64 -D_FILE_OFFSET_BITS=64"
endif

# The service component always; the tools only where asked for.
define UPDATER_INSTALL_TARGET_CMDS
	DESTDIR=$(TARGET_DIR) $(BR2_CMAKE) --install $(UPDATER_BUILDDIR) --component service
	$(if $(BR2_PACKAGE_UPDATER_TOOLS),DESTDIR=$(TARGET_DIR) $(BR2_CMAKE) --install $(UPDATER_BUILDDIR) --component tools)
endef

# The units come from the install rules; a preset enables both (the
# first-boot unit is skipped once the secrets exist).
define UPDATER_INSTALL_INIT_SYSTEMD
	mkdir -p $(TARGET_DIR)/usr/lib/systemd/system-preset
	printf 'enable updater-secrets.service\nenable updater.service\n' \
		> $(TARGET_DIR)/usr/lib/systemd/system-preset/80-updater.preset
endef

# accounts.sh gives the broker's files to the group "mosquitto", which
# Buildroot's mosquitto user (group nogroup) does not bring.
define UPDATER_USERS
	- - mosquitto -1 * - - - MQTT broker files
endef

# The broker reads the drop-in only where its mosquitto.conf names the
# folder (Debian's does, the example configuration does not).
define UPDATER_BROKER_INCLUDE_DIR
	grep -q '^include_dir /etc/mosquitto/conf.d' $(TARGET_DIR)/etc/mosquitto/mosquitto.conf 2>/dev/null || \
		echo 'include_dir /etc/mosquitto/conf.d' >> $(TARGET_DIR)/etc/mosquitto/mosquitto.conf
endef
UPDATER_POST_INSTALL_TARGET_HOOKS += UPDATER_BROKER_INCLUDE_DIR

$(eval $(cmake-package))
