# 32-bit ARM, hard float (Debian armhf): gcc-arm-linux-gnueabihf, g++-arm-linux-gnueabihf.
set(UPDATER_TRIPLET arm-linux-gnueabihf)
set(UPDATER_TARGET_PROCESSOR arm)
set(UPDATER_QEMU_NAME qemu-arm)
# A 64-bit time_t and off_t (glibc 2.34 and later): wall-clock times past
# 2038 and files past 2 GiB. src/diagnostics/syslog_time_stamp.cpp refuses
# to compile where the C library ignores the request.
set(CMAKE_C_FLAGS_INIT "-D_TIME_BITS=64 -D_FILE_OFFSET_BITS=64")
# -Wno-psabi: no notes that GCC 7.1 changed how some arguments are passed;
# nothing here is linked with code built before it.
set(CMAKE_CXX_FLAGS_INIT "-D_TIME_BITS=64 -D_FILE_OFFSET_BITS=64 -Wno-psabi")
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
