# Cross toolchain for the board: 32-bit ARM Linux, hard-float ABI, Debian's
# arm-linux-gnueabihf cross compiler. Test programs run under qemu-arm's
# user-mode emulation with the host's root for the loader: the board's own
# multiarch C and C++ run-times (libc6:armhf, libstdc++6:armhf).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)

# Code generation for every ARMv7-A hard-float board: ARMv7-A with VFPv3-D16
# (no NEON assumed: some ARMv7 parts lack it), Thumb-2, tuned for the Cortex-A7
# of most current ARMv7 boards (tuning changes scheduling, not the instruction
# set). Code that wants NEON compiles it per function and checks HWCAP_NEON at
# run time.
set(CMAKE_C_FLAGS_INIT "-march=armv7-a+fp -mfloat-abi=hard -mthumb -mtune=cortex-a7")
# -Wno-psabi: GCC notes that the passing of some aggregates changed in GCC 7.1;
# everything here is built by one compiler, so the note says nothing.
set(CMAKE_CXX_FLAGS_INIT "-march=armv7-a+fp -mfloat-abi=hard -mthumb -mtune=cortex-a7 -Wno-psabi")

# Debian's multiarch armhf libraries (libpng, Google Benchmark) live in
# /usr/lib/arm-linux-gnueabihf; the cross C library in /usr/arm-linux-gnueabihf.
set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabihf /usr)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config (tarnwick's libsodium) reads the armhf libraries' .pc files only.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/arm-linux-gnueabihf/pkgconfig:/usr/share/pkgconfig)

# The root is "/", not the cross C library's /usr/arm-linux-gnueabihf: under
# qemu-arm 7.2 a program run with that library (libc6-armhf-cross
# 2.36-8cross1) ends in SIGSEGV as soon as it starts a thread or forks, which
# with Debian's libc6:armhf of the same release it does not.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm;-L;/)
