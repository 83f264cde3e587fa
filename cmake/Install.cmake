# What goes onto the device, and the Debian packages that carry it.
#
#   component "service": the updater, its two systemd units, the broker's
#                        drop-in configuration and the account script
#   component "tools":   devsim, fwimage, fwpush, settings-tool (development
#                        devices and machines only)
#
#   cmake --install BUILD --component service            (DESTDIR=... stages)
#   cpack -G DEB --config BUILD/CPackConfig.cmake         updater_<v>-<r>_<arch>.deb
#                                                         updater-tools_<v>-<r>_<arch>.deb
#                                                         and their -dbgsym .ddeb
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

# The public keys that sign this device's firmware, installed into the
# trusted key folder with the service (deploy/README.md, "Signed images").
# Empty: no key, and the device takes unsigned images.
set(UPDATER_TRUSTED_KEYS "" CACHE STRING
    "Ed25519 public keys (*.pem, 'file;file') installed into the trusted key folder")
foreach(key IN LISTS UPDATER_TRUSTED_KEYS)
  get_filename_component(key_path "${key}" ABSOLUTE)
  if(NOT EXISTS "${key_path}" OR NOT key_path MATCHES "\\.pem$")
    message(FATAL_ERROR "UPDATER_TRUSTED_KEYS: '${key}' is no *.pem file (the service reads only *.pem)")
  endif()
  file(READ "${key_path}" key_text)
  if(key_text MATCHES "PRIVATE KEY")
    message(FATAL_ERROR "UPDATER_TRUSTED_KEYS: '${key}' holds a private key; install its public key (NAME.pem)")
  endif()
  install(FILES "${key_path}" DESTINATION "${UPDATER_TRUSTED_KEYS_DIR_EFFECTIVE}" PERMISSIONS OWNER_READ OWNER_WRITE
          GROUP_READ WORLD_READ COMPONENT service)
endforeach()

# ---- the release: version, maintainer, the packages' documents ----

# The package version from the release tag: v1.2.0 gives 1.2.0, the third
# commit after it 1.2.0+3.g<hash>, a checkout without a tag
# <project version>~<commits>.g<hash> (before that release); ".dirty" for
# uncommitted changes. The Debian revision counts rebuilds of one version.
# The commit's time is the packages' SOURCE_DATE_EPOCH: two builds of one
# commit give the same bytes.
set(updater_package_version ${PROJECT_VERSION})
set(updater_source_date_epoch "")
if(GIT_FOUND AND EXISTS ${CMAKE_SOURCE_DIR}/.git)
  execute_process(COMMAND ${GIT_EXECUTABLE} describe --tags --match "v[0-9]*" --long --dirty
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR} OUTPUT_VARIABLE tag_description
    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE tag_result)
  execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR} OUTPUT_VARIABLE updater_source_date_epoch
    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(tag_result EQUAL 0 AND tag_description MATCHES "^v([0-9][0-9.]*)-([0-9]+)-(g[0-9a-f]+)(-dirty)?$")
    set(updater_package_version ${CMAKE_MATCH_1})
    if(NOT CMAKE_MATCH_2 STREQUAL "0")
      string(APPEND updater_package_version "+${CMAKE_MATCH_2}.${CMAKE_MATCH_3}")
    endif()
    set(dirty "${CMAKE_MATCH_4}")
  else()
    execute_process(COMMAND ${GIT_EXECUTABLE} rev-list --count HEAD
      WORKING_DIRECTORY ${CMAKE_SOURCE_DIR} OUTPUT_VARIABLE commits OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    execute_process(COMMAND ${GIT_EXECUTABLE} describe --always --dirty --abbrev=7
      WORKING_DIRECTORY ${CMAKE_SOURCE_DIR} OUTPUT_VARIABLE hash OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    string(REGEX MATCH "-dirty$" dirty "${hash}")
    string(REGEX REPLACE "-dirty$" "" hash "${hash}")
    set(updater_package_version "${PROJECT_VERSION}~${commits}.g${hash}")
  endif()
  if(dirty)
    string(APPEND updater_package_version ".dirty")
  endif()
endif()
set(UPDATER_DEB_REVISION 1 CACHE STRING "Debian revision of the packages (a rebuild of one version counts up)")

# The maintainer: the setting, else DEBFULLNAME/DEBEMAIL as Debian's tools
# take them, else the git identity of the checkout.
set(UPDATER_DEB_MAINTAINER "" CACHE STRING "Maintainer field of the packages: \"Name <address>\"")
set(updater_maintainer "${UPDATER_DEB_MAINTAINER}")
if(updater_maintainer STREQUAL "" AND DEFINED ENV{DEBFULLNAME} AND DEFINED ENV{DEBEMAIL})
  set(updater_maintainer "$ENV{DEBFULLNAME} <$ENV{DEBEMAIL}>")
endif()
if(updater_maintainer STREQUAL "" AND GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} config user.name WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
    OUTPUT_VARIABLE name OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  execute_process(COMMAND ${GIT_EXECUTABLE} config user.email WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
    OUTPUT_VARIABLE email OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(name AND email)
    set(updater_maintainer "${name} <${email}>")
  endif()
endif()
if(updater_maintainer STREQUAL "")
  message(WARNING "No maintainer for the packages: set -DUPDATER_DEB_MAINTAINER=\"Name <address>\"")
  set(updater_maintainer "unknown <unknown@unknown.invalid>")
endif()

# Each package's copyright file (with the notices of what the programs
# carry and link) and its changelog, compressed as Debian's tools do it
# (no name, no time in the gzip header).
set(updater_deb_docs ${CMAKE_BINARY_DIR}/deb-docs)
if(updater_source_date_epoch STREQUAL "")
  string(TIMESTAMP updater_source_date_epoch "%s" UTC)
endif()
set(saved_epoch "$ENV{SOURCE_DATE_EPOCH}")
set(ENV{SOURCE_DATE_EPOCH} ${updater_source_date_epoch})
string(TIMESTAMP updater_changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(ENV{SOURCE_DATE_EPOCH} "${saved_epoch}")
find_program(UPDATER_GZIP gzip)
foreach(package IN ITEMS updater updater-tools)
  if(package STREQUAL "updater")
    set(component service)
  else()
    set(component tools)
  endif()
  file(WRITE ${updater_deb_docs}/${package}/changelog.Debian
"${package} (${updater_package_version}-${UPDATER_DEB_REVISION}) unstable; urgency=medium

  * Release ${updater_package_version} (${UPDATER_BUILD_DESCRIPTION}).

 -- ${updater_maintainer}  ${updater_changelog_date}
")
  if(UPDATER_GZIP)
    execute_process(COMMAND ${UPDATER_GZIP} -9nf ${updater_deb_docs}/${package}/changelog.Debian)
    install(FILES ${updater_deb_docs}/${package}/changelog.Debian.gz
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
  endif()
  install(FILES ${updater_deploy}/debian/copyright DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}
          COMPONENT ${component})
endforeach()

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
    "libc6 (>= 2.34), libgcc-s1 (>= 3.5), libmosquitto1 (>= ${UPDATER_LIBMOSQUITTO_MIN}), libssl3 (>= 3.0.0), libstdc++6 (>= 12)"
    CACHE STRING "Library dependencies of the packages when dpkg-shlibdeps is not used")

set(CPACK_PACKAGE_NAME updater)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_VERSION ${updater_package_version})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${UPDATER_DEB_REVISION})
set(CPACK_PACKAGE_CONTACT "${updater_maintainer}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${updater_maintainer}")
# The package step takes the commit's time for every date it writes
# (unless the caller set one): read by cpack before it packs.
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/CPackSourceDate.cmake)
file(WRITE ${CPACK_PROJECT_CONFIG_FILE} "if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  set(ENV{SOURCE_DATE_EPOCH} ${updater_source_date_epoch})
endif()
")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL service tools)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The programs go stripped; their debug information (the -g of the release
# build) goes into updater-debug_<version>_<arch>.tar.xz beside the
# packages, by build id, split off with the target's binutils once the
# programs are staged.
if(UPDATER_DEBUG_INFO AND CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo)$" AND CMAKE_OBJCOPY AND CMAKE_READELF)
  set(CPACK_STRIP_FILES OFF)
  set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/SplitDebugSymbols.cmake)
  set(CPACK_UPDATER_OBJCOPY ${CMAKE_OBJCOPY})
  set(CPACK_UPDATER_READELF ${CMAKE_READELF})
  set(CPACK_UPDATER_DEBUG_ARCHIVE
      "updater-debug_${updater_package_version}-${UPDATER_DEB_REVISION}_${UPDATER_DEB_ARCHITECTURE}.tar.xz")
else()
  set(CPACK_STRIP_FILES ON)
endif()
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
# write them: enable both units; on a running system make the secrets (or
# finish an interrupted first boot) and start or restart the service. The
# broker, which every other service talks through, is restarted only when
# it has something new to read: at the first installation (started by its
# own package before the drop-in was there, it may have failed on the
# missing password file), when the drop-in differs from the one it read at
# the last configuration, or when the secrets were just made. In an image
# being built (no systemd running) only the links are made, and the secrets
# wait for the device's first boot.
set(updater_deb_control ${CMAKE_BINARY_DIR}/deb-control)
set(updater_units "updater-secrets.service updater.service")
set(updater_dropin ${UPDATER_INSTALL_BROKER_CONFDIR}/updater.conf)
file(WRITE ${updater_deb_control}/postinst "#!/bin/sh
set -e
dropin_seen=/var/lib/updater/broker-dropin.sha256
broker_files() { cat /etc/mosquitto/updater/passwd /etc/mosquitto/updater/acl 2>/dev/null | sha256sum; }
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
  dropin=$(sha256sum < ${updater_dropin} 2>/dev/null || true)
  restart_broker=
  [ -n \"$2\" ] && [ \"$dropin\" = \"$(cat $dropin_seen 2>/dev/null)\" ] || restart_broker=yes
  if [ -d /run/systemd/system ]; then
    systemctl --system daemon-reload >/dev/null || true
    before=$(broker_files)
    deb-systemd-invoke start updater-secrets.service >/dev/null || true
    [ \"$before\" = \"$(broker_files)\" ] || restart_broker=yes
    if [ -n \"$restart_broker\" ]; then
      deb-systemd-invoke restart mosquitto.service >/dev/null || true
    fi
    deb-systemd-invoke restart updater.service >/dev/null || true
  fi
  mkdir -p /var/lib/updater
  printf '%s\\n' \"$dropin\" > $dropin_seen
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
  rm -f /var/lib/updater/broker-dropin.sha256
fi
exit 0
")
file(WRITE ${updater_deb_control}/conffiles "${UPDATER_INSTALL_BROKER_CONFDIR}/updater.conf\n")
set(CPACK_DEBIAN_SERVICE_PACKAGE_CONTROL_EXTRA
    ${updater_deb_control}/postinst ${updater_deb_control}/prerm ${updater_deb_control}/postrm
    ${updater_deb_control}/conffiles)

include(CPack)
