# What goes onto the device, and the Debian packages that carry it.
#
#   component "service": the updater, its two systemd units, the broker's
#                        drop-in configuration and the account script
#   component "tools":   devsim, fwimage, fwpush, settings-tool (development
#                        devices and machines only)
#
#   cmake --install BUILD --component service            (DESTDIR=... stages)
#   cpack -G DEB --config BUILD/CPackConfig.cmake         updater_<v>_<arch>.deb
#                                                         updater-tools_<v>_<arch>.deb
#
# Included at the end of the top-level CMakeLists.txt, once the targets exist.
# The units name /usr/bin/updater and /usr/libexec/updater/accounts.sh, so
# the project installs under /usr unless told otherwise; the broker reads its
# drop-ins from /etc/mosquitto/conf.d whatever the prefix. No secret is ever
# installed: updater-secrets.service makes them on the device at first boot.

if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX /usr CACHE PATH "Install prefix (the device's: the units name /usr/bin/updater)" FORCE)
endif()
include(GNUInstallDirs)

# Units are never in an architecture's libdir (lib64, lib/<triplet>).
set(UPDATER_INSTALL_SYSTEMD_UNITDIR "lib/systemd/system" CACHE STRING
    "systemd system unit folder, relative to the prefix or absolute (Yocto: \${systemd_system_unitdir})")
set(UPDATER_INSTALL_BROKER_CONFDIR "/etc/mosquitto/conf.d" CACHE STRING
    "Folder of the local broker's drop-in configurations (mosquitto's include_dir)")

foreach(expected IN ITEMS "BINDIR=/usr/bin" "LIBEXECDIR=/usr/libexec")
  string(REPLACE "=" ";" pair ${expected})
  list(GET pair 0 dir)
  list(GET pair 1 path)
  if(NOT CMAKE_INSTALL_FULL_${dir} STREQUAL path)
    message(WARNING "The units in deploy/ name ${path}, but CMAKE_INSTALL_FULL_${dir} is "
                    "${CMAKE_INSTALL_FULL_${dir}}: an installed unit would not find its program")
  endif()
endforeach()
if(NOT UPDATER_DEVICE_ROOT STREQUAL "")
  message(STATUS "Install: this build reads its device paths under '${UPDATER_DEVICE_ROOT}', "
                 "not the device's: fine for staging tests, wrong for a package")
endif()

set(updater_deploy ${PROJECT_SOURCE_DIR}/deploy)

install(TARGETS updater RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT service)
install(FILES ${updater_deploy}/updater.service ${updater_deploy}/updater-secrets.service
        DESTINATION ${UPDATER_INSTALL_SYSTEMD_UNITDIR} COMPONENT service)
install(FILES ${updater_deploy}/mosquitto.conf DESTINATION ${UPDATER_INSTALL_BROKER_CONFDIR}
        RENAME updater.conf COMPONENT service)
install(PROGRAMS ${updater_deploy}/accounts.sh DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/updater COMPONENT service)

install(TARGETS devsim fwimage fwpush settings-tool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)

# ---- Debian packages: one per component ("updater", "updater-tools") ----

# The Debian architecture of the target, from the compiler's triplet.
set(updater_deb_arch "")
if(CMAKE_LIBRARY_ARCHITECTURE MATCHES "^aarch64" OR CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  set(updater_deb_arch arm64)
elseif(CMAKE_LIBRARY_ARCHITECTURE MATCHES "^arm.*gnueabihf$")
  set(updater_deb_arch armhf)
elseif(CMAKE_LIBRARY_ARCHITECTURE MATCHES "^arm.*gnueabi$")
  set(updater_deb_arch armel)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set(updater_deb_arch amd64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(i.86)$")
  set(updater_deb_arch i386)
endif()
set(UPDATER_DEB_ARCHITECTURE "${updater_deb_arch}" CACHE STRING "Debian architecture of the packages (empty: not known)")

# dpkg-shlibdeps reads the dependencies off the programs, but only where this
# machine's dpkg knows the target's libraries (multiarch packages of that
# architecture). Elsewhere (a vendor SDK's sysroot) the list below stands in:
# what the programs link (readelf -d) with the oldest versions their symbols
# need (objdump -T: GLIBC_2.34 for the 64-bit time_t, GLIBCXX_3.4.30 of GCC 12).
set(updater_shlibdeps OFF)
find_program(UPDATER_DPKG_SHLIBDEPS dpkg-shlibdeps)
find_program(UPDATER_DPKG_QUERY dpkg-query)
if(UPDATER_DPKG_SHLIBDEPS AND UPDATER_DPKG_QUERY AND UPDATER_DEB_ARCHITECTURE AND NOT UPDATER_SYSROOT)
  execute_process(COMMAND ${UPDATER_DPKG_QUERY} -W -f=\${Status} libmosquitto1:${UPDATER_DEB_ARCHITECTURE}
                  OUTPUT_VARIABLE mosquitto_status ERROR_QUIET)
  if(mosquitto_status MATCHES "install ok installed")
    set(updater_shlibdeps ON)
  endif()
endif()
option(UPDATER_DEB_SHLIBDEPS "Take the packages' library dependencies from dpkg-shlibdeps" ${updater_shlibdeps})
set(UPDATER_DEB_LIBRARY_DEPENDS
    "libc6 (>= 2.34), libgcc-s1 (>= 3.5), libmosquitto1 (>= ${UPDATER_LIBMOSQUITTO_MIN}), libstdc++6 (>= 12)"
    CACHE STRING "Library dependencies of the packages when dpkg-shlibdeps is not used")

set(CPACK_PACKAGE_NAME updater)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Updater maintainers <updater@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL service tools)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The programs go stripped (CMAKE_STRIP: the cross toolchain's); the build tree keeps the symbols.
set(CPACK_STRIP_FILES ON)
if(UPDATER_DEB_ARCHITECTURE)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${UPDATER_DEB_ARCHITECTURE})
endif()
if(UPDATER_DEB_SHLIBDEPS)
  # It reads the programs' architecture and looks up that architecture's packages.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # The symbols alone would accept any libmosquitto1 that has them.
  set(updater_deb_library_depends "libmosquitto1 (>= ${UPDATER_LIBMOSQUITTO_MIN}), ")
else()
  set(updater_deb_library_depends "${UPDATER_DEB_LIBRARY_DEPENDS}, ")
endif()

# The service: the broker it talks through and whose mosquitto_passwd makes
# the accounts at first boot.
set(CPACK_DEBIAN_SERVICE_PACKAGE_NAME updater)
# Each package's description: its summary line, then the text.
set(CPACK_DEBIAN_SERVICE_DESCRIPTION "Firmware-update service of the door station
Receives firmware images over the local MQTT broker, writes them into the
fallback partition and migrates the settings record. Makes the broker's
account secrets on the device at first boot (updater-secrets.service).")
set(CPACK_DEBIAN_SERVICE_PACKAGE_DEPENDS "${updater_deb_library_depends}mosquitto")
set(CPACK_DEBIAN_SERVICE_PACKAGE_SHLIBDEPS ${UPDATER_DEB_SHLIBDEPS})

# The tools play the device's other services; fwpush needs the tools'
# account (accounts.sh --with-tools), which a production device never has.
set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME updater-tools)
set(CPACK_DEBIAN_TOOLS_DESCRIPTION "Development tools of the door station's firmware-update service
devsim, fwimage, fwpush and settings-tool, for development devices and
machines. fwpush needs the tools' broker account, which only
accounts.sh --with-tools makes: never on a production device.")
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "${updater_deb_library_depends}")
string(REGEX REPLACE ", $" "" CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "${CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS}")
set(CPACK_DEBIAN_TOOLS_PACKAGE_SHLIBDEPS ${UPDATER_DEB_SHLIBDEPS})
set(CPACK_DEBIAN_TOOLS_PACKAGE_RECOMMENDS "mosquitto-clients")

# Maintainer scripts of the service package, as Debian's own helpers would
# write them: enable both units; on a running system make the secrets, then
# restart the broker (it reads the new drop-in; started by its own package
# before the secrets existed, it may have failed on the missing password
# file) and start the service. In an image being built (no systemd running)
# only the links are made, and the secrets wait for the device's first boot.
set(updater_deb_control ${CMAKE_BINARY_DIR}/deb-control)
set(updater_units "updater-secrets.service updater.service")
file(WRITE ${updater_deb_control}/postinst "#!/bin/sh
set -e
if [ \"$1\" = configure ] || [ \"$1\" = abort-upgrade ] || [ \"$1\" = abort-deconfigure ] || [ \"$1\" = abort-remove ]; then
  if command -v deb-systemd-helper >/dev/null; then
    for unit in ${updater_units}; do
      deb-systemd-helper unmask \"$unit\" >/dev/null || true
      if deb-systemd-helper --quiet was-enabled \"$unit\"; then
        deb-systemd-helper enable \"$unit\" >/dev/null || true
      else
        deb-systemd-helper update-state \"$unit\" >/dev/null || true
      fi
    done
  fi
  if [ -d /run/systemd/system ]; then
    systemctl --system daemon-reload >/dev/null || true
    deb-systemd-invoke start updater-secrets.service >/dev/null || true
    deb-systemd-invoke restart mosquitto.service >/dev/null || true
    deb-systemd-invoke restart updater.service >/dev/null || true
  fi
fi
exit 0
")
file(WRITE ${updater_deb_control}/prerm "#!/bin/sh
set -e
if [ -d /run/systemd/system ] && [ \"$1\" = remove ]; then
  deb-systemd-invoke stop updater.service >/dev/null || true
fi
exit 0
")
# Purge also removes the secrets and the broker's account files that the
# first boot made: they belong to this installation only.
file(WRITE ${updater_deb_control}/postrm "#!/bin/sh
set -e
if [ -d /run/systemd/system ] && [ \"$1\" = remove ]; then
  systemctl --system daemon-reload >/dev/null || true
fi
if [ \"$1\" = remove ] && command -v deb-systemd-helper >/dev/null; then
  deb-systemd-helper mask ${updater_units} >/dev/null || true
fi
if [ \"$1\" = purge ]; then
  if command -v deb-systemd-helper >/dev/null; then
    deb-systemd-helper purge ${updater_units} >/dev/null || true
    deb-systemd-helper unmask ${updater_units} >/dev/null || true
  fi
  rm -rf /etc/updater/mqtt /etc/mosquitto/updater
  rmdir /etc/updater 2>/dev/null || true
fi
exit 0
")
file(WRITE ${updater_deb_control}/conffiles "${UPDATER_INSTALL_BROKER_CONFDIR}/updater.conf\n")
set(CPACK_DEBIAN_SERVICE_PACKAGE_CONTROL_EXTRA
    ${updater_deb_control}/postinst ${updater_deb_control}/prerm ${updater_deb_control}/postrm
    ${updater_deb_control}/conffiles)

include(CPack)
