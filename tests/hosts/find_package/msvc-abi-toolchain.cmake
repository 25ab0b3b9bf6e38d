# A toolchain file of an MSVC-ABI host project, as Linux can configure one without the Windows SDK:
# clang for *-pc-windows-msvc (the MSVC ABI, MSVC not set) or clang-cl (which sets MSVC), with
# lld-link and LLVM's tools. Without the SDK nothing links, so CMake checks the compiler by a
# static library; kit_test.sh only configures these projects, to see what the package gives them.
#   -DMSVC_ABI_COMPILER=clang|<path>/clang-cl -DMSVC_ABI_TARGET=<arch>-pc-windows-msvc
#   -DMSVC_ABI_PROCESSOR=x86|AMD64|ARM64
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${MSVC_ABI_PROCESSOR})
set(CMAKE_C_COMPILER ${MSVC_ABI_COMPILER})
set(CMAKE_C_COMPILER_TARGET ${MSVC_ABI_TARGET})
set(CMAKE_LINKER lld-link)
set(CMAKE_RC_COMPILER llvm-rc)
set(CMAKE_MT llvm-mt)
if(MSVC_ABI_COMPILER MATCHES "clang-cl$")
  set(CMAKE_AR llvm-lib)
else()
  set(CMAKE_AR llvm-ar)
endif()
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES MSVC_ABI_COMPILER MSVC_ABI_TARGET MSVC_ABI_PROCESSOR)
