# The Windows build, of the architecture its toolchain file names (PLUGIN_ARCH): Plugin.dll, its
# import libraries, plugin-pass.exe and the kit.
enable_language(RC)

include(${PROJECT_SOURCE_DIR}/cmake/VersionResource.cmake)

include(${PROJECT_SOURCE_DIR}/cmake/Architectures.cmake)
if(NOT PLUGIN_ARCH IN_LIST PLUGIN_ARCHITECTURES)
  message(FATAL_ERROR "PLUGIN_ARCH is '${PLUGIN_ARCH}', none of ${PLUGIN_ARCHITECTURES}: configure the Windows "
                      "build with one of the toolchain files cmake/<triplet>.cmake, which set it")
endif()
set(PLUGIN_ARCH_DLLTOOL_MACHINE ${PLUGIN_${PLUGIN_ARCH}_DLLTOOL_MACHINE})
set(PLUGIN_ARCH_PROGRAMS ${PLUGIN_${PLUGIN_ARCH}_PROGRAMS})

# x64 and ARM64 have one calling convention each and a 16-byte-aligned stack by their ABIs; 32-bit
# hosts promise only a 4-byte-aligned stack, so there no code may assume more. x64 and ARM64 Windows
# unwind through every frame (exceptions, debuggers, crash dumps) by the .pdata/.xdata tables, so
# those builds keep them.
if(PLUGIN_ARCH STREQUAL "x86")
  set(PLUGIN_ARCH_COMPILE_OPTIONS -fno-asynchronous-unwind-tables -mpreferred-stack-boundary=2)
  # The DLL installs no exception handlers, so it says so (NO_SEH) rather than carry an empty
  # SafeSEH table. (x64 and ARM64 have no such table: their handlers are found through the unwind
  # data.)
  set(PLUGIN_ARCH_LINK_OPTIONS -Wl,--entry,_DllEntryPoint@12 -Wl,--no-seh -Wl,--Xlink=-cetcompat)
  set(PLUGIN_ARCH_SOURCES ${PROJECT_SOURCE_DIR}/src/export/plugin_x86.def)
  set(PLUGIN_IMPORT_DEF ${PROJECT_SOURCE_DIR}/src/export/plugin_x86_import.def)
else()
  set(PLUGIN_ARCH_COMPILE_OPTIONS)
  set(PLUGIN_ARCH_LINK_OPTIONS -Wl,--entry,DllEntryPoint -Wl,--high-entropy-va)
  if(PLUGIN_ARCH STREQUAL "x64")
    list(APPEND PLUGIN_ARCH_LINK_OPTIONS -Wl,--Xlink=-cetcompat)
  endif()
  set(PLUGIN_ARCH_SOURCES ${PROJECT_SOURCE_DIR}/src/export/plugin.def)
  set(PLUGIN_IMPORT_DEF ${PROJECT_SOURCE_DIR}/src/export/plugin.def)
endif()

# The system libraries the DLL links: the toolchain's, or where it lacks them (ARM64), import
# libraries made from .def files.
set(PLUGIN_SYSTEM_LIBRARIES kernel32)
if(PLUGIN_${PLUGIN_ARCH}_SYSTEM_IMPORTS)
  set(PLUGIN_SYSTEM_LIBRARIES)
  find_program(PLUGIN_LLVM_DLLTOOL NAMES llvm-dlltool REQUIRED)
  foreach(def IN LISTS PLUGIN_${PLUGIN_ARCH}_SYSTEM_IMPORTS)
    get_filename_component(name ${def} NAME_WE)
    set(library ${PROJECT_BINARY_DIR}/system-imports/lib${name}.a)
    add_custom_command(OUTPUT ${library}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/system-imports
        COMMAND ${PLUGIN_LLVM_DLLTOOL} -m ${PLUGIN_ARCH_DLLTOOL_MACHINE} -d ${def} -l ${library}
        DEPENDS ${def}
        COMMENT "Import library lib${name}.a")
    list(APPEND PLUGIN_SYSTEM_LIBRARIES ${library})
  endforeach()
  add_custom_target(plugin_system_imports DEPENDS ${PLUGIN_SYSTEM_LIBRARIES})
endif()

# No C runtime: the DLL brings its own entry point, memcpy and memset, load configuration and stack
# cookie, and imports only KERNEL32. Stack cookies guard every function with an array or an
# address-taken local (Pass among them), not the RC4 loops.
set(PLUGIN_DLL_COMPILE_OPTIONS
    -O2 -fno-exceptions -fno-rtti -fstack-protector-strong ${PLUGIN_ARCH_COMPILE_OPTIONS}
    -fno-ident -ffunction-sections -fdata-sections
    -ffile-prefix-map=${PROJECT_SOURCE_DIR}=. -ffile-prefix-map=${PROJECT_BINARY_DIR}=.
    -Wall -Wextra)
# Control Flow Guard: the guard table lists every address a host may call (Pass, the entry point),
# and the loader's check pointers live in read-only data (load_config.S).
set(PLUGIN_DLL_LINK_OPTIONS
    -nostdlib -s ${PLUGIN_ARCH_LINK_OPTIONS} -Wl,--no-insert-timestamp
    -Wl,--dynamicbase -Wl,--nxcompat -Wl,--gc-sections
    -Wl,--Xlink=-guard:cf -Wl,--Xlink=-merge:.00cfg=.rdata -Wl,--Xlink=-merge:.buildid=.rdata)
# A PDB of public symbols (no types, locals or lines: g++ emits no CodeView), for the binary
# analysers that read one and for debuggers. The DLL names it by file name only and the PDB holds
# paths relative to the build folder, so neither depends on where the build ran.
set(PLUGIN_PDB_LINK_OPTIONS -Wl,--Xlink=-pdbaltpath:%_PDB% -Wl,--Xlink=-pdbsourcepath:.)

# Every DLL is linked by lld, which writes what GNU ld cannot (a load configuration, Control Flow
# Guard, CET). Debian's mingw-w64 g++ is configured with GNU ld and ignores -fuse-ld, so on x86 and
# x64 clang drives the link of g++'s objects, as it compiles and links the whole ARM64 build.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  find_program(PLUGIN_CLANGXX clang++ REQUIRED)
  string(REPLACE "<CMAKE_CXX_COMPILER>"
         "${PLUGIN_CLANGXX} --target=${PLUGIN_${PLUGIN_ARCH}_TRIPLET} -fuse-ld=lld -Qunused-arguments"
         CMAKE_CXX_CREATE_SHARED_LIBRARY "${CMAKE_CXX_CREATE_SHARED_LIBRARY}")
endif()
find_program(PLUGIN_CLANG clang REQUIRED)
execute_process(COMMAND ${PLUGIN_CLANG} -print-prog-name=ld.lld OUTPUT_VARIABLE plugin_lld
                OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND ${plugin_lld} --version OUTPUT_VARIABLE plugin_lld_version)
if(NOT plugin_lld_version MATCHES "LLD ([0-9]+)")
  message(FATAL_ERROR "${PLUGIN_CLANG} finds no lld ('${plugin_lld}'): install lld (scripts/install.sh does)")
endif()
# lld writes the image checksum only when told this is a release, which it understands from LLVM 16
# on (Debian 13); before that (Debian 12) a small program of the build's own writes it after the link
# (plugin_write_checksum). Windows checks no DLL's checksum outside the kernel, but signing tools and
# binary analysers do.
set(PLUGIN_LLD_MAJOR ${CMAKE_MATCH_1})
if(PLUGIN_LLD_MAJOR GREATER_EQUAL 16)
  list(APPEND PLUGIN_DLL_LINK_OPTIONS -Wl,--Xlink=-release)
else()
  set(PLUGIN_PE_CHECKSUM ${PROJECT_BINARY_DIR}/pe_checksum)
  add_custom_command(OUTPUT ${PLUGIN_PE_CHECKSUM}
      COMMAND ${PLUGIN_CLANG} -O2 -o ${PLUGIN_PE_CHECKSUM} ${PROJECT_SOURCE_DIR}/cmake/pe_checksum.c
      DEPENDS ${PROJECT_SOURCE_DIR}/cmake/pe_checksum.c
      COMMENT "pe_checksum, for this machine")
  add_custom_target(plugin_pe_checksum DEPENDS ${PLUGIN_PE_CHECKSUM})
endif()

# plugin_write_checksum(target): the DLL of `target` gets its image checksum, from the linker or,
# where the linker cannot, from pe_checksum.
function(plugin_write_checksum target)
  if(PLUGIN_PE_CHECKSUM)
    add_dependencies(${target} plugin_pe_checksum)
    add_custom_command(TARGET ${target} POST_BUILD COMMAND ${PLUGIN_PE_CHECKSUM} $<TARGET_FILE:${target}> VERBATIM)
  endif()
endfunction()

set(PLUGIN_DLL_SOURCES
    ${PLUGIN_CORE_SOURCES}
    ${PROJECT_SOURCE_DIR}/src/buffer/platform_win32.cpp
    ${PROJECT_SOURCE_DIR}/src/buffer/freestanding_win32.cpp
    ${PROJECT_SOURCE_DIR}/src/export/dll_entry.cpp
    ${PROJECT_SOURCE_DIR}/src/export/load_config.S
    ${PROJECT_SOURCE_DIR}/src/export/stack_cookie.cpp
    ${PLUGIN_ARCH_SOURCES})

# add_plugin_dll(target key setting-name folder [PORTABLE_RC4] [TEST_ONLY description]): Plugin.dll
# under `key`, written to `folder`. PORTABLE_RC4 builds the C++ loops instead of the assembly, so
# that tests can compare the two. TEST_ONLY names a build that must never ship: its version resource
# says so.
function(add_plugin_dll target key setting folder)
  cmake_parse_arguments(PARSE_ARGV 4 option "PORTABLE_RC4" "TEST_ONLY" "")
  set(generated ${PROJECT_BINARY_DIR}/generated/${target})
  if(option_TEST_ONLY)
    set(PLUGIN_FILE_DESCRIPTION "TEST BUILD, NOT FOR RELEASE: ${option_TEST_ONLY}")
    set(PLUGIN_INTERNAL_NAME "${target}")
  else()
    set(PLUGIN_FILE_DESCRIPTION "RC4 pass-through plug-in")
    set(PLUGIN_INTERNAL_NAME "Plugin")
  endif()
  plugin_pass_key_source("${key}" "${setting}" ${generated}/pass_key.cpp PASS_KEY_ID)
  configure_file(${PROJECT_SOURCE_DIR}/src/export/version.rc.in ${generated}/version.rc @ONLY)
  set(rc4 ${PLUGIN_RC4_SOURCES})
  if(option_PORTABLE_RC4)
    set(rc4 ${PLUGIN_RC4_PORTABLE_SOURCES})
  endif()
  add_library(${target} SHARED ${PLUGIN_DLL_SOURCES} ${rc4} ${generated}/pass_key.cpp ${generated}/version.rc)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${PLUGIN_DLL_COMPILE_OPTIONS}>)
  # The link runs in the build folder; named from there, the PDB's own path, which it records, is
  # the same wherever the build folder is.
  file(RELATIVE_PATH pdb ${PROJECT_BINARY_DIR} ${folder}/Plugin.pdb)
  target_link_options(${target} PRIVATE ${PLUGIN_DLL_LINK_OPTIONS} -Wl,--pdb=${pdb} ${PLUGIN_PDB_LINK_OPTIONS})
  target_link_libraries(${target} PRIVATE ${PLUGIN_SYSTEM_LIBRARIES})
  if(TARGET plugin_system_imports)
    add_dependencies(${target} plugin_system_imports)
  endif()
  plugin_write_checksum(${target})
  set_target_properties(${target} PROPERTIES
      PREFIX "" OUTPUT_NAME Plugin SUFFIX ".dll"
      RUNTIME_OUTPUT_DIRECTORY ${folder} LIBRARY_OUTPUT_DIRECTORY ${folder}
      ARCHIVE_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/lib/${target})
endfunction()

add_plugin_dll(Plugin "${PASS_KEY}" ${PASS_KEY_SETTING} ${PROJECT_BINARY_DIR})

# plugin-pass.exe, where a C runtime is at hand.
if(PLUGIN_ARCH_PROGRAMS)
  add_subdirectory(${PROJECT_SOURCE_DIR}/tools/plugin-pass ${PROJECT_BINARY_DIR}/tools/plugin-pass)
else()
  set_target_properties(plugin_core PROPERTIES EXCLUDE_FROM_ALL ON)
endif()

file(WRITE ${PROJECT_BINARY_DIR}/Plugin.keyid "${PASS_KEY_ID}\n")

# Import libraries for hosts. On 32-bit, the linker's own (lib/Plugin/) defines only _Pass, which no
# host compiled against the __stdcall declaration asks for; these define _Pass@16 (-k keeps the
# @16 off the imported name). On x64 and ARM64 the symbol is plain Pass, as the DLL's own export
# definition says. Relative output names keep the folder out of the archive's member names.
# Plugin.lib takes llvm-dlltool: MSVC-ABI linkers refuse GNU dlltool's import objects for 32-bit
# x86 under /safeseh. Without it, a product-only build leaves Plugin.lib out of its kit, and the
# release zip is refused (cmake/ReleaseZip.cmake). GNU dlltool writes no ARM64 objects, so the ARM64
# build needs llvm-dlltool for both.
if(PLUGIN_ARCH STREQUAL "arm64")
  find_program(PLUGIN_LLVM_DLLTOOL NAMES llvm-dlltool REQUIRED)
  set(gnu_dlltool ${PLUGIN_LLVM_DLLTOOL} -m ${PLUGIN_ARCH_DLLTOOL_MACHINE})
else()
  find_program(PLUGIN_LLVM_DLLTOOL NAMES llvm-dlltool)
  set(gnu_dlltool ${CMAKE_DLLTOOL})
endif()
set(PLUGIN_IMPORT_LIBRARIES ${PROJECT_BINARY_DIR}/libPlugin.dll.a)
set(import_commands COMMAND ${gnu_dlltool} -k -d ${PLUGIN_IMPORT_DEF} -D Plugin.dll -l libPlugin.dll.a)
if(PLUGIN_LLVM_DLLTOOL)
  list(APPEND PLUGIN_IMPORT_LIBRARIES ${PROJECT_BINARY_DIR}/Plugin.lib)
  list(APPEND import_commands COMMAND ${PLUGIN_LLVM_DLLTOOL} -m ${PLUGIN_ARCH_DLLTOOL_MACHINE} -k
       -d ${PLUGIN_IMPORT_DEF} -D Plugin.dll -l Plugin.lib)
else()
  message(WARNING "llvm-dlltool not found: this build makes no Plugin.lib, the import library for MSVC-ABI "
                  "linkers (install llvm for it; scripts/install.sh does)")
endif()
add_custom_command(OUTPUT ${PLUGIN_IMPORT_LIBRARIES} ${import_commands}
    DEPENDS ${PLUGIN_IMPORT_DEF}
    WORKING_DIRECTORY ${PROJECT_BINARY_DIR}
    COMMENT "Import libraries for hosts")
add_custom_target(Plugin_import_libraries ALL DEPENDS ${PLUGIN_IMPORT_LIBRARIES})

include(${PROJECT_SOURCE_DIR}/cmake/Package.cmake)

# The proof's Windows programs (test DLLs, Wine hosts, the timing program) are built by the CMake
# files beside them, only when tests are on.
if(PLUGIN_TESTS)
  add_subdirectory(${PROJECT_SOURCE_DIR}/tests ${PROJECT_BINARY_DIR}/tests)
  add_subdirectory(${PROJECT_SOURCE_DIR}/bench ${PROJECT_BINARY_DIR}/bench)
endif()
