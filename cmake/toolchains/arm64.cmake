# 64-bit ARM (Debian arm64): gcc-aarch64-linux-gnu, g++-aarch64-linux-gnu.
set(UPDATER_TRIPLET aarch64-linux-gnu)
set(UPDATER_TARGET_PROCESSOR aarch64)
set(UPDATER_QEMU_NAME qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
