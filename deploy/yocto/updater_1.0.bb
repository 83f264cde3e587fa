# The door station's firmware-update service, built from this repository's
# CMake project and installed by its install rules (cmake/Install.cmake).
#
# Put this folder's two files into a layer of the image (recipes-updater/updater/).
# The source: UPDATER_SRC_URI and SRCREV in local.conf or a .bbappend
#   UPDATER_SRC_URI = "git://HOST/updater.git;protocol=https;branch=main"
#   SRCREV:pn-updater = "<the release's commit>"
# or a checkout built in place:
#   INHERIT += "externalsrc"
#   EXTERNALSRC:pn-updater = "/path/to/updater"
# Until one of them is set the recipe is skipped, so that a layer added
# first parses.
#
# Packages: "updater" (the service, its units, the broker drop-in, the account
# script) and "updater-tools" (devsim, fwimage, fwpush, settings-tool: for
# development images only). No secret is built into the image:
# updater-secrets.service makes the device's own at first boot.
SUMMARY = "Firmware-update service of the door station"
DESCRIPTION = "Receives firmware images over the local MQTT broker, writes them into the \
fallback partition and migrates the settings record."
LICENSE = "CLOSED"

UPDATER_SRC_URI ??= ""
SRC_URI = "${UPDATER_SRC_URI}"
# SRCPV names the commit in the version (before Yocto 4.3; empty after).
PV = "1.0+git${SRCPV}"
S = "${WORKDIR}/git"

python () {
    if not d.getVar('EXTERNALSRC') and not d.getVar('UPDATER_SRC_URI'):
        raise bb.parse.SkipRecipe("set UPDATER_SRC_URI and SRCREV, or EXTERNALSRC for a checkout")
}

inherit cmake pkgconfig systemd features_check

# The service and its first-boot unit are systemd units.
REQUIRED_DISTRO_FEATURES = "systemd"

# openssl: libcrypto for signed images (libmosquitto links it already).
DEPENDS = "mosquitto nlohmann-json openssl"

# The tests and benchmarks run only on a machine that runs the target's
# programs; the units name /usr/bin and /usr/libexec, the prefix the image
# uses; no dpkg here.
EXTRA_OECMAKE = " \
    -DUPDATER_BUILD_TESTS=OFF \
    -DUPDATER_BUILD_BENCH=OFF \
    -DUPDATER_BUILD_FUZZ=OFF \
    -DUPDATER_DEB_SHLIBDEPS=OFF \
    -DUPDATER_INSTALL_SYSTEMD_UNITDIR=${systemd_system_unitdir} \
    -DUPDATER_INSTALL_BROKER_CONFDIR=${sysconfdir}/mosquitto/conf.d \
"
# 32-bit ARM: a 64-bit time_t and off_t (glibc 2.34 and later), as the
# project's own armhf build has them; the service does not build without.
TARGET_CPPFLAGS:append:arm = " -D_TIME_BITS=64 -D_FILE_OFFSET_BITS=64"

PACKAGES =+ "${PN}-tools"
FILES:${PN}-tools = "${bindir}/devsim ${bindir}/fwimage ${bindir}/fwpush ${bindir}/settings-tool"
SUMMARY:${PN}-tools = "Development tools of the firmware-update service (not for production images)"

FILES:${PN} += "${libexecdir}/updater ${sysconfdir}/mosquitto/conf.d/updater.conf"
CONFFILES:${PN} = "${sysconfdir}/mosquitto/conf.d/updater.conf"

# Both units enabled: the first-boot unit makes the secrets before the
# broker and the service start, and is skipped once they exist.
SYSTEMD_PACKAGES = "${PN}"
SYSTEMD_SERVICE:${PN} = "updater-secrets.service updater.service"
SYSTEMD_AUTO_ENABLE = "enable"

# The account script is bash and hashes with mosquitto_passwd (package
# mosquitto, which also makes the "mosquitto" user and group); getent
# (glibc-utils) finds that group, so that the broker's files become its own.
# It also runs base64, head -c and sync FILE (coreutils: a default
# busybox lacks some of them) and runuser (util-linux-runuser).
# The broker reads the drop-in only where its mosquitto.conf has
# "include_dir /etc/mosquitto/conf.d": mosquitto_%.bbappend beside this file.
RDEPENDS:${PN} = "bash coreutils mosquitto glibc-utils util-linux-runuser"
