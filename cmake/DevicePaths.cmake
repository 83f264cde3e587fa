# Every device path of the service is fixed at build time: the service takes no
# arguments and reads no environment. UPDATER_DEVICE_ROOT moves all of them
# under one folder, so that a simulated device runs without privileges.
set(UPDATER_DEVICE_ROOT "" CACHE PATH "Prefix put in front of every device path (empty on the device)")
set(UPDATER_CMDLINE_FILE "" CACHE STRING "Kernel command line file (empty: <root>/proc/cmdline)")
set(UPDATER_STORAGE_DIR "" CACHE STRING "Persistent storage directory (empty: <root>/var/lib/updater/storage)")
set(UPDATER_CREDENTIALS_DIR "" CACHE STRING "MQTT credentials directory (empty: <root>/etc/updater/mqtt)")
set(UPDATER_TRUSTED_KEYS_DIR "" CACHE STRING
    "Folder of the public keys that sign firmware (empty: <root>/etc/updater/keys; no key there: unsigned images)")

macro(updater_device_path var default)
  if("${${var}}" STREQUAL "")
    set(${var}_EFFECTIVE "${UPDATER_DEVICE_ROOT}${default}")
  else()
    set(${var}_EFFECTIVE "${${var}}")
  endif()
endmacro()
updater_device_path(UPDATER_CMDLINE_FILE "/proc/cmdline")
updater_device_path(UPDATER_STORAGE_DIR "/var/lib/updater/storage")
updater_device_path(UPDATER_CREDENTIALS_DIR "/etc/updater/mqtt")
updater_device_path(UPDATER_TRUSTED_KEYS_DIR "/etc/updater/keys")
message(STATUS "Device root: '${UPDATER_DEVICE_ROOT}'")
message(STATUS "  command line file: ${UPDATER_CMDLINE_FILE_EFFECTIVE}")
message(STATUS "  storage directory: ${UPDATER_STORAGE_DIR_EFFECTIVE}")
message(STATUS "  credentials directory: ${UPDATER_CREDENTIALS_DIR_EFFECTIVE}")
message(STATUS "  trusted keys directory: ${UPDATER_TRUSTED_KEYS_DIR_EFFECTIVE}")
configure_file(${CMAKE_SOURCE_DIR}/src/core/device_paths.h.in ${CMAKE_BINARY_DIR}/generated/device_paths.h @ONLY)
