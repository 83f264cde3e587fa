# The broker reads the firmware-update service's drop-in
# (/etc/mosquitto/conf.d/updater.conf, from the updater package): Debian's
# mosquitto.conf names the folder, the example configuration that this
# recipe installs does not.
do_install:append() {
    grep -q '^include_dir ${sysconfdir}/mosquitto/conf.d' ${D}${sysconfdir}/mosquitto/mosquitto.conf ||
        echo 'include_dir ${sysconfdir}/mosquitto/conf.d' >> ${D}${sysconfdir}/mosquitto/mosquitto.conf
    install -d ${D}${sysconfdir}/mosquitto/conf.d
}
FILES:${PN} += "${sysconfdir}/mosquitto/conf.d"
