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
# The checkout's build folders (hundreds of MB after the cross tests), the
# simulated device and the history are no part of the source.
UPDATER_OVERRIDE_SRCDIR_RSYNC_EXCLUSIONS = \
	--exclude='/build*' --exclude='/sim' --exclude='/.git'
UPDATER_LICENSE = PROPRIETARY
UPDATER_LICENSE_FILES = deploy/debian/copyright
UPDATER_REDISTRIBUTE = NO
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
# first-boot unit is skipped once the secrets exist). The broker is started
# from this package's configuration by a drop-in of its own unit, so that
# mosquitto's mosquitto.conf stays its package's alone (the example
# configuration it installs reads no conf.d). The "mosquitto" user and group
# that accounts.sh gives the broker's files to come with the mosquitto
# package.
define UPDATER_INSTALL_INIT_SYSTEMD
	mkdir -p $(TARGET_DIR)/usr/lib/systemd/system-preset
	printf 'enable updater-secrets.service\nenable updater.service\n' \
		> $(TARGET_DIR)/usr/lib/systemd/system-preset/80-updater.preset
	mkdir -p $(TARGET_DIR)/usr/lib/systemd/system/mosquitto.service.d
	printf '[Service]\nExecStart=\nExecStart=/usr/sbin/mosquitto -c /etc/mosquitto/conf.d/updater.conf\n' \
		> $(TARGET_DIR)/usr/lib/systemd/system/mosquitto.service.d/updater.conf
endef

$(eval $(cmake-package))
