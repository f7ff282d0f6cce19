# Cross build for arm64 with Debian's cross toolchain (g++-aarch64-linux-gnu) and the
# arm64 -dev packages installed through multiarch. What the build runs of its own
# (the icon writer, the tests, their discovery) runs under qemu-user; binfmt_misc is
# not needed, the emulator is named on each command.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(TAVRO_TRIPLET aarch64-linux-gnu)

set(CMAKE_C_COMPILER ${TAVRO_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${TAVRO_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${TAVRO_TRIPLET})

# The arm64 libraries lie beside the host's in /usr: the library architecture picks
# their directories, and the cross pkg-config their .pc files.
set(PKG_CONFIG_EXECUTABLE ${TAVRO_TRIPLET}-pkg-config CACHE FILEPATH "")

# multiarch libc6:arm64 puts the loader in /lib, where qemu-aarch64 finds it.
find_program(TAVRO_QEMU qemu-aarch64 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${TAVRO_QEMU})
