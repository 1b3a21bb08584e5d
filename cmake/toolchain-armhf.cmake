# Cross build for 32-bit ARM (hard float) with Debian's arm-linux-gnueabihf
# toolchain against the multiarch development packages (libjsoncpp-dev:armhf
# and the like, installed under /usr/lib/arm-linux-gnueabihf). Tests run
# under qemu-arm in user mode. Used by scripts/test-armhf:
#   cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-armhf.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(TAV_ARMHF_TRIPLET arm-linux-gnueabihf)

set(CMAKE_C_COMPILER ${TAV_ARMHF_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${TAV_ARMHF_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${TAV_ARMHF_TRIPLET})

# Multiarch: the target's headers and libraries live in the host's tree
# under the triplet, so the root stays /, but nothing may be taken from the
# host's own library directories.
set(CMAKE_FIND_ROOT_PATH /usr/${TAV_ARMHF_TRIPLET} /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_IGNORE_PATH /usr/lib/x86_64-linux-gnu /lib/x86_64-linux-gnu
                      /usr/lib/x86_64-linux-gnu/cmake)

# 64-bit off_t and ino_t, as FreeBSD has them on every architecture. With
# glibc's 32-bit defaults, stat() and readdir() fail with EOVERFLOW once a
# file system hands out 64-bit inode numbers or directory offsets (ext4 and
# overlayfs do for the 64-bit host kernel that runs qemu-arm).
# -Wno-psabi: GCC notes that the passing of some arguments changed in GCC
# 7.1; everything here is built by one compiler, so that cannot matter.
set(CMAKE_C_FLAGS_INIT "-D_FILE_OFFSET_BITS=64 -Wno-psabi")
set(CMAKE_CXX_FLAGS_INIT "-D_FILE_OFFSET_BITS=64 -Wno-psabi")

# pkg-config: only the target's .pc files (there is no triplet wrapper).
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/${TAV_ARMHF_TRIPLET}/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# Test programs (and gtest's test discovery) run through the emulator. The
# target's dynamic loader and libraries are found through QEMU_LD_PREFIX
# (set by scripts/test-armhf) or the multiarch loader /lib/ld-linux-armhf.so.3.
find_program(TAV_QEMU_ARM qemu-arm)
if(TAV_QEMU_ARM)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TAV_QEMU_ARM})
endif()
