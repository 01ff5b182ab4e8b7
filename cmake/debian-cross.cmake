# Toolchain file: cross-building for another Debian architecture with Debian's
# cross compiler (crossbuild-essential-ARCH) and the ARCH development packages
# installed beside the host's through multiarch (libcurl4-openssl-dev:ARCH,
# ...). tools/cross installs them and uses this file:
#
#   cmake -S . -B build-cross-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/debian-cross.cmake \
#     -DDNSPIN_CROSS_ARCH=arm64
#
# DNSPIN_CROSS_ARCH is arm64 or armhf. Programs built for it run on this
# machine under qemu-user-static, which ctest puts in front of them
# (CMAKE_CROSSCOMPILING_EMULATOR); no binfmt registration is needed.

# try_compile projects read this file again and need the architecture too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES DNSPIN_CROSS_ARCH)

if(DNSPIN_CROSS_ARCH STREQUAL "arm64")
  set(_dnspin_triplet aarch64-linux-gnu)
  set(CMAKE_SYSTEM_PROCESSOR aarch64)
  set(_dnspin_qemu qemu-aarch64-static)
elseif(DNSPIN_CROSS_ARCH STREQUAL "armhf")
  set(_dnspin_triplet arm-linux-gnueabihf)
  set(CMAKE_SYSTEM_PROCESSOR armv7l)
  set(_dnspin_qemu qemu-arm-static)
  # GCC notes, at each function passing such a type, that GCC 7.1 changed how
  # a structure of some sizes is passed on 32-bit ARM: the whole program and
  # every library it links is built by a later GCC, so the notes tell nothing.
  string(APPEND CMAKE_CXX_FLAGS_INIT " -Wno-psabi")
else()
  message(FATAL_ERROR "DNSPIN_CROSS_ARCH must be arm64 or armhf, got \"${DNSPIN_CROSS_ARCH}\"")
endif()

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${_dnspin_triplet}-gcc)
set(CMAKE_CXX_COMPILER ${_dnspin_triplet}-g++)
# Multiarch: libraries under /usr/lib/TRIPLET, headers under /usr/include and
# /usr/include/TRIPLET, where find_library and the compiler look for them.
set(CMAKE_LIBRARY_ARCHITECTURE ${_dnspin_triplet})

# The program runs on the target's own run-time packages, installed through
# multiarch as a device has them: libc6:ARCH (which libcurl4:ARCH and the
# others depend on), libstdc++6:ARCH, libcurl4:ARCH, ... "-L /" makes qemu
# take the dynamic loader from there too, whatever prefix it was built with.
# The cross toolchain's own copy under /usr/TRIPLET (-L /usr/TRIPLET) is of
# another build of glibc than libc6:ARCH (2.36-8cross1 and 2.36-9+deb12u15 in
# Debian 12): that loader with this libc.so.6 hangs in pthread_create, which
# libcurl calls to resolve a host name.
set(CMAKE_CROSSCOMPILING_EMULATOR ${_dnspin_qemu} -L /)

# pkg-config must describe the target's libraries, not the host's: the host's
# .pc files would point FindCURL and FindOpenSSL at /usr/include/x86_64-linux-gnu.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/${_dnspin_triplet}/pkgconfig:/usr/share/pkgconfig")

# The Debian architecture the package is made for (CPack's DEB generator
# otherwise asks dpkg for the host's).
set(DNSPIN_DEBIAN_ARCH ${DNSPIN_CROSS_ARCH})
