# The architectures Plugin.dll is built for: the one list that the builds, the kit, the release zip
# and the tests read. Each toolchain file (cmake/<triplet>.cmake) sets PLUGIN_ARCH, so a Windows
# build knows what it builds from the toolchain alone. For each name in PLUGIN_ARCHITECTURES (the
# architecture's one name everywhere: the kit's and the zip's folder for its files, the native
# build's sub-build build/<name>/, the suffix of its tests' names):
#   PLUGIN_<name>_TRIPLET          its toolchain, cmake/<triplet>.cmake
#   PLUGIN_<name>_COMPILER         the C++ compiler that toolchain uses, from Debian's packages
#   PLUGIN_<name>_DLLTOOL_MACHINE  llvm-dlltool's -m for its import libraries
#   PLUGIN_<name>_PROGRAMS         whether programs can be built for it (plugin-pass.exe, the test
#                                  hosts): ON where Debian has a C runtime for it
#   PLUGIN_<name>_SYSTEM_IMPORTS   .def files for the system import libraries its toolchain lacks
# CONTRIBUTING.md lists what else a new architecture touches.
set(PLUGIN_ARCHITECTURES x86 x64 arm64)

set(PLUGIN_x86_TRIPLET i686-w64-mingw32)
set(PLUGIN_x86_COMPILER i686-w64-mingw32-g++)
set(PLUGIN_x86_DLLTOOL_MACHINE i386)
set(PLUGIN_x86_PROGRAMS ON)
set(PLUGIN_x86_SYSTEM_IMPORTS)

set(PLUGIN_x64_TRIPLET x86_64-w64-mingw32)
set(PLUGIN_x64_COMPILER x86_64-w64-mingw32-g++)
set(PLUGIN_x64_DLLTOOL_MACHINE i386:x86-64)
set(PLUGIN_x64_PROGRAMS ON)
set(PLUGIN_x64_SYSTEM_IMPORTS)

set(PLUGIN_arm64_TRIPLET aarch64-w64-mingw32)
set(PLUGIN_arm64_COMPILER clang++)
set(PLUGIN_arm64_DLLTOOL_MACHINE arm64)
set(PLUGIN_arm64_PROGRAMS OFF)
set(PLUGIN_arm64_SYSTEM_IMPORTS ${CMAKE_CURRENT_LIST_DIR}/aarch64-w64-mingw32/kernel32.def)
