# Cross-builds for 64-bit Arm Windows (ARM64) with clang and lld. Debian ships no mingw-w64 compiler,
# C runtime or import libraries for ARM64, so this build takes:
#   - the mingw-w64 headers, which serve every architecture;
#   - the C++ headers of Debian's x64 mingw-w64 g++ (the DLL uses only <cstdint>, <cstring> and the
#     like, whose target-dependent part is Windows' own 64-bit data model, the same on ARM64);
#   - import libraries for KERNEL32 and USER32 made from the .def files beside this file by
#     llvm-dlltool (cmake/Windows.cmake);
#   - llvm-windres for the version resource (GNU windres cannot write ARM64 COFF).
# With no C runtime there are no ARM64 programs, only DLLs: CMake's compiler checks build a static
# library instead of a program.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ARM64)
set(PLUGIN_ARCH arm64)  # cmake/Architectures.cmake
set(PLUGIN_MINGW_TRIPLET aarch64-w64-mingw32)

find_program(PLUGIN_CLANG clang REQUIRED)
find_program(PLUGIN_CLANGXX clang++ REQUIRED)
set(CMAKE_C_COMPILER ${PLUGIN_CLANG})
set(CMAKE_CXX_COMPILER ${PLUGIN_CLANGXX})
set(CMAKE_ASM_COMPILER ${PLUGIN_CLANG})
foreach(language C CXX ASM)
  set(CMAKE_${language}_COMPILER_TARGET ${PLUGIN_MINGW_TRIPLET})
endforeach()
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# llvm-windres sits beside the clang it belongs to, which Debian does not link into /usr/bin.
get_filename_component(plugin_llvm_bin "${PLUGIN_CLANG}" REALPATH)
get_filename_component(plugin_llvm_bin "${plugin_llvm_bin}" DIRECTORY)
find_program(PLUGIN_LLVM_WINDRES NAMES llvm-windres HINTS ${plugin_llvm_bin} REQUIRED)
set(CMAKE_RC_COMPILER ${PLUGIN_LLVM_WINDRES})
set(CMAKE_RC_FLAGS_INIT "--target=${PLUGIN_MINGW_TRIPLET} -I/usr/share/mingw-w64/include")

find_program(PLUGIN_MINGW64_GXX NAMES x86_64-w64-mingw32-g++ REQUIRED)
execute_process(COMMAND ${PLUGIN_MINGW64_GXX} -print-file-name=include OUTPUT_VARIABLE plugin_gcc_include
                OUTPUT_STRIP_TRAILING_WHITESPACE)
# Only these headers: clang would otherwise also search this machine's own /usr/include.
set(CMAKE_C_FLAGS_INIT "-nostdlibinc -isystem /usr/share/mingw-w64/include")
set(CMAKE_ASM_FLAGS_INIT "${CMAKE_C_FLAGS_INIT}")
set(CMAKE_CXX_FLAGS_INIT "-nostdinc++ -isystem ${plugin_gcc_include}/c++ -isystem ${plugin_gcc_include}/c++/x86_64-w64-mingw32 ${CMAKE_C_FLAGS_INIT}")
# The compile flags reach the linker too, where they mean nothing: -Qunused-arguments quiets that.
foreach(kind SHARED MODULE EXE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT "-fuse-ld=lld -Qunused-arguments")
endforeach()

# No system libraries by default (CMake would name a dozen): there are none to find, and the build
# links the import libraries it makes.
foreach(language C CXX)
  set(CMAKE_${language}_STANDARD_LIBRARIES "" CACHE STRING "Libraries linked into every program and library")
endforeach()

set(CMAKE_FIND_ROOT_PATH /usr/share/mingw-w64)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
