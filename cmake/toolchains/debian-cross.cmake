# The common part of the ARM toolchain files: Debian's cross compilers for
# UPDATER_TRIPLET, and the target's libraries either from Debian's multiarch
# packages of this machine (dpkg --add-architecture, libmosquitto-dev:armhf,
# ...) or from a vendor SDK's sysroot:
#
#   cmake --preset armhf -DUPDATER_SYSROOT=/opt/vendor-sdk/sysroot \
#         -DUPDATER_CROSS_PREFIX=/opt/vendor-sdk/bin/arm-vendor-linux-gnueabihf-
#
# The target's programs run through qemu-user where it is installed, so that
# ctest runs every test under emulation; without it the tests and benchmarks
# are not built.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${UPDATER_TARGET_PROCESSOR})

set(UPDATER_SYSROOT "" CACHE PATH "Target sysroot of a vendor SDK (empty: this machine's multiarch packages)")
set(UPDATER_CROSS_PREFIX "${UPDATER_TRIPLET}-" CACHE STRING "Prefix of the cross compilers' names")
# try_compile projects read this file again and see only what is listed here.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES UPDATER_SYSROOT UPDATER_CROSS_PREFIX)

set(CMAKE_C_COMPILER ${UPDATER_CROSS_PREFIX}gcc)
set(CMAKE_CXX_COMPILER ${UPDATER_CROSS_PREFIX}g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${UPDATER_TRIPLET})

# pkg-config reads the target's .pc files only; a PKG_CONFIG_PATH of the
# machine's would bring in the host's.
unset(ENV{PKG_CONFIG_PATH})
if(UPDATER_SYSROOT)
  set(CMAKE_SYSROOT "${UPDATER_SYSROOT}")
  set(CMAKE_FIND_ROOT_PATH "${UPDATER_SYSROOT}")
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "${UPDATER_SYSROOT}")
  set(ENV{PKG_CONFIG_LIBDIR}
      "${UPDATER_SYSROOT}/usr/lib/${UPDATER_TRIPLET}/pkgconfig:${UPDATER_SYSROOT}/usr/lib/pkgconfig:${UPDATER_SYSROOT}/usr/share/pkgconfig")
  set(UPDATER_EMULATOR_ROOT "${UPDATER_SYSROOT}" CACHE INTERNAL "")
else()
  # Multiarch: the cross toolchain's own C library, then the target's
  # packages under /usr/lib/<triplet> (CMAKE_LIBRARY_ARCHITECTURE), with the
  # architecture-independent ones (nlohmann-json) in /usr/share.
  set(CMAKE_FIND_ROOT_PATH "/usr/${UPDATER_TRIPLET}" "/")
  unset(ENV{PKG_CONFIG_SYSROOT_DIR})
  set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/${UPDATER_TRIPLET}/pkgconfig:/usr/share/pkgconfig")
  # The programs run on the target's loader and libraries from the multiarch
  # packages (libc6:armhf, libstdc++6:armhf, ...), the ones libmosquitto's
  # were built with. Not on the cross toolchain's copy in /usr/<triplet>:
  # its C library lags behind the multiarch one, and its loader would start
  # the newer libc.so.6 from /lib/<triplet>, a mix that crashes.
  set(UPDATER_EMULATOR_ROOT "/" CACHE INTERNAL "")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(UPDATER_QEMU NAMES ${UPDATER_QEMU_NAME} ${UPDATER_QEMU_NAME}-static
             DOC "qemu-user emulator that runs the target's tests")
if(UPDATER_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${UPDATER_QEMU};-L;${UPDATER_EMULATOR_ROOT}")
endif()
