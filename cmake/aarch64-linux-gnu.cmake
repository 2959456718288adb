# Cross build for arm64, the processor of the phones and tablets, with
# Debian's cross compiler (g++-aarch64-linux-gnu) against Debian's arm64
# development packages (multiarch: /usr/lib/aarch64-linux-gnu); the tests run
# under qemu-user. `./run test --arch arm64` uses it:
#   cmake -S . -B build/arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
#     -DIVRA_HOST_TOOLS=<folder of a host build's make_template_db> -DIVRA_TEST_PROGRAMS=OFF
# The build-time tool runs on the build machine (IVRA_HOST_TOOLS); the embed
# step is a CMake script.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
# Libraries and CMake packages of arm64: <prefix>/lib/aarch64-linux-gnu.
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

# pkg-config reads the arm64 files only (and the architecture-independent
# ones). SQLCipher's development package cannot be installed for two
# architectures at once (it is not Multi-Arch: same): for arm64 only its
# library is installed (libsqlcipher0:arm64), and its pkg-config file is
# written here, naming that library (through a link of the usual name) and
# the headers of this machine's package (the same for every architecture).
# (Only for the build itself: a try_compile reads this file again in a
# folder of its own, and the environment is the same process's.)
set(IVRA_ARM64_SQLCIPHER /usr/lib/aarch64-linux-gnu/libsqlcipher.so.0)
get_property(_ivra_in_try_compile GLOBAL PROPERTY IN_TRY_COMPILE)
if(_ivra_in_try_compile)
  # The build's own settings stand.
elseif(EXISTS ${IVRA_ARM64_SQLCIPHER})
  set(_ivra_extra ${CMAKE_BINARY_DIR}/arm64-extra)
  file(MAKE_DIRECTORY ${_ivra_extra}/lib ${_ivra_extra}/pkgconfig)
  if(NOT EXISTS ${_ivra_extra}/lib/libsqlcipher.so)
    file(CREATE_LINK ${IVRA_ARM64_SQLCIPHER} ${_ivra_extra}/lib/libsqlcipher.so SYMBOLIC)
  endif()
  file(WRITE ${_ivra_extra}/pkgconfig/sqlcipher.pc
    "Name: SQLCipher\nDescription: SQL database engine (arm64 library)\nVersion: 3.4\n"
    "Libs: -L${_ivra_extra}/lib -lsqlcipher\nCflags: -I/usr/include/sqlcipher\n")
  set(ENV{PKG_CONFIG_LIBDIR} "${_ivra_extra}/pkgconfig:/usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig")
else()
  set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig")
endif()
set(ENV{PKG_CONFIG_PATH} "")

# Test programs (and their discovery) run under qemu-user with the arm64
# loader, C library and other libraries of this machine's multiarch packages
# (/lib/aarch64-linux-gnu, /usr/lib/aarch64-linux-gnu). The cross toolchain's
# own C library (/usr/aarch64-linux-gnu, what the programs are linked
# against) is of another build: a program that ran with it and the multiarch
# libraries hung in its first pthread_create.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L /)
