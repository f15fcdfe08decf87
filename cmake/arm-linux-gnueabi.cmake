# SPDX-License-Identifier: MIT
# Cross build for the board: ARMv5TE (ARM926EJ-S), soft-float EABI.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabi-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabi-g++)
# -Wno-psabi: GCC notes an ABI change of 2017 that concerns no code of ours.
set(CMAKE_CXX_FLAGS_INIT "-march=armv5te -mtune=arm926ej-s -mfloat-abi=soft -Wno-psabi")
set(UNITCTL_SYSROOT /usr/arm-linux-gnueabi)
# Debian's armel -dev packages (multiarch) install beside the host's, their
# libraries in /usr/lib/arm-linux-gnueabi and their headers in /usr/include,
# where the cross compiler looks as well: "/" lets CMake find them there.
set(CMAKE_FIND_ROOT_PATH ${UNITCTL_SYSROOT} /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Pinning the CPU makes qemu reject instructions the board's core lacks.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm;-cpu;arm926;-L;${UNITCTL_SYSROOT})
