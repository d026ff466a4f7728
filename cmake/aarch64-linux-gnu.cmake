# Cross build for the robot's Raspberry Pi (64-bit Debian) against an arm64
# sysroot of Debian's packages (cmake/arm64-sysroot.sh makes one). The sysroot
# comes from -DROBOT_SYSROOT=DIR or the environment's ROBOT_SYSROOT; CMake
# reads this file again in every try_compile project, which sees neither the
# cache nor the command line, so both ways are carried into it.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

if(NOT ROBOT_SYSROOT)
    set(ROBOT_SYSROOT "$ENV{ROBOT_SYSROOT}")
endif()
if(NOT IS_DIRECTORY "${ROBOT_SYSROOT}/usr/lib/aarch64-linux-gnu")
    message(FATAL_ERROR "no arm64 sysroot at '${ROBOT_SYSROOT}': run cmake/arm64-sysroot.sh DIR "
                        "and pass -DROBOT_SYSROOT=DIR")
endif()
set(ENV{ROBOT_SYSROOT} "${ROBOT_SYSROOT}")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ROBOT_SYSROOT)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_SYSROOT "${ROBOT_SYSROOT}")
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(CMAKE_FIND_ROOT_PATH "${ROBOT_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(ENV{PKG_CONFIG_SYSROOT_DIR} "${ROBOT_SYSROOT}")
set(ENV{PKG_CONFIG_LIBDIR}
    "${ROBOT_SYSROOT}/usr/lib/aarch64-linux-gnu/pkgconfig:${ROBOT_SYSROOT}/usr/share/pkgconfig")

# Tests and test discovery run the arm64 binaries under user-mode emulation;
# QEMU_LD_PREFIX (not -L) so that the programs a test starts, which binfmt_misc
# hands to qemu, find the same libraries. Qt lists its plugin directory, which
# qemu does not redirect into the sysroot.
set(CMAKE_CROSSCOMPILING_EMULATOR
    env "QEMU_LD_PREFIX=${ROBOT_SYSROOT}"
    "QT_PLUGIN_PATH=${ROBOT_SYSROOT}/usr/lib/aarch64-linux-gnu/qt5/plugins" qemu-aarch64)
