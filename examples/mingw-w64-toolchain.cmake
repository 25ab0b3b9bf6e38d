# A toolchain file as mingw-w64 projects commonly write it, for 32-bit (the default) or x64:
#   --toolchain mingw-w64-toolchain.cmake [-DMINGW_TRIPLET=x86_64-w64-mingw32]
# Like most, it searches for packages only under the mingw sysroot (MODE_PACKAGE ONLY), so a kit
# elsewhere is found through -DPlugin_DIR=<kit>/lib/cmake/Plugin, not CMAKE_PREFIX_PATH.
set(MINGW_TRIPLET i686-w64-mingw32 CACHE STRING "i686-w64-mingw32 (32-bit) or x86_64-w64-mingw32 (x64)")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES MINGW_TRIPLET)  # the compiler checks use it too
set(CMAKE_SYSTEM_NAME Windows)
if(MINGW_TRIPLET MATCHES "^x86_64")
  set(CMAKE_SYSTEM_PROCESSOR AMD64)
else()
  set(CMAKE_SYSTEM_PROCESSOR x86)
endif()
set(CMAKE_C_COMPILER ${MINGW_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${MINGW_TRIPLET}-g++)
set(CMAKE_RC_COMPILER ${MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
