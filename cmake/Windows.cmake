# The Windows build, 32-bit or 64-bit by the toolchain: Plugin.dll, its import libraries,
# plugin-pass.exe and the kit.
enable_language(RC)

include(${PROJECT_SOURCE_DIR}/cmake/VersionResource.cmake)

# x64 has one calling convention and a 16-byte-aligned stack by its ABI; 32-bit hosts promise only a
# 4-byte-aligned stack, so there no code may assume more. x64 Windows unwinds through every frame
# (exceptions, debuggers, crash dumps) by the .pdata/.xdata tables, so that build keeps them.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(PLUGIN_WIN64 ON)
  set(PLUGIN_WIDTH_COMPILE_OPTIONS)
  set(PLUGIN_WIDTH_LINK_OPTIONS -Wl,--entry,DllEntryPoint -Wl,--high-entropy-va)
  set(PLUGIN_WIDTH_SOURCES ${PROJECT_SOURCE_DIR}/src/export/plugin_x64.def)
else()
  set(PLUGIN_WIN64 OFF)
  set(PLUGIN_WIDTH_COMPILE_OPTIONS -fno-asynchronous-unwind-tables -mpreferred-stack-boundary=2)
  # The DLL installs no exception handlers, so it says so (NO_SEH) rather than carry an empty
  # SafeSEH table. (x64 has no such table: its handlers are found through the unwind data.)
  set(PLUGIN_WIDTH_LINK_OPTIONS -Wl,--entry,_DllEntryPoint@12 -Wl,--no-seh)
  set(PLUGIN_WIDTH_SOURCES ${PROJECT_SOURCE_DIR}/src/export/plugin.def)
endif()

# No C runtime: the DLL brings its own entry point, memcpy and memset, and imports only KERNEL32
# and USER32.
set(PLUGIN_DLL_COMPILE_OPTIONS
    -O2 -fno-exceptions -fno-rtti -fno-stack-protector ${PLUGIN_WIDTH_COMPILE_OPTIONS}
    -fno-ident -ffunction-sections -fdata-sections
    -ffile-prefix-map=${PROJECT_SOURCE_DIR}=. -ffile-prefix-map=${PROJECT_BINARY_DIR}=.
    -Wall -Wextra)
set(PLUGIN_DLL_LINK_OPTIONS
    -nostdlib -s ${PLUGIN_WIDTH_LINK_OPTIONS} -Wl,--no-insert-timestamp
    -Wl,--dynamicbase -Wl,--nxcompat -Wl,--gc-sections -Wl,--enable-reloc-section)

set(PLUGIN_DLL_SOURCES
    ${PLUGIN_CORE_SOURCES}
    ${PROJECT_SOURCE_DIR}/src/buffer/platform_win32.cpp
    ${PROJECT_SOURCE_DIR}/src/buffer/freestanding_win32.cpp
    ${PROJECT_SOURCE_DIR}/src/export/dll_entry.cpp
    ${PLUGIN_WIDTH_SOURCES})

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
  target_link_options(${target} PRIVATE ${PLUGIN_DLL_LINK_OPTIONS})
  target_link_libraries(${target} PRIVATE kernel32 user32 gcc)
  set_target_properties(${target} PROPERTIES
      PREFIX "" OUTPUT_NAME Plugin SUFFIX ".dll"
      RUNTIME_OUTPUT_DIRECTORY ${folder} LIBRARY_OUTPUT_DIRECTORY ${folder}
      ARCHIVE_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/lib/${target})
endfunction()

add_plugin_dll(Plugin "${PASS_KEY}" ${PASS_KEY_SETTING} ${PROJECT_BINARY_DIR})

add_subdirectory(${PROJECT_SOURCE_DIR}/tools/plugin-pass ${PROJECT_BINARY_DIR}/tools/plugin-pass)

file(WRITE ${PROJECT_BINARY_DIR}/Plugin.keyid "${PASS_KEY_ID}\n")
message(STATUS "Plugin.dll key id: ${PASS_KEY_ID}")

# Import libraries for hosts. On 32-bit, the linker's own (lib/Plugin/) defines only _Pass, which no
# host compiled against the __stdcall declaration asks for; these define _Pass@16. On x64 the
# symbol is plain Pass, as the DLL's own export definition says. Relative output names keep the
# folder out of the archive's member names.
if(PLUGIN_WIN64)
  set(PLUGIN_IMPORT_DEF ${PROJECT_SOURCE_DIR}/src/export/plugin_x64.def)
  set(PLUGIN_LLVM_MACHINE i386:x86-64)
else()
  set(PLUGIN_IMPORT_DEF ${PROJECT_SOURCE_DIR}/src/export/plugin_import.def)
  set(PLUGIN_LLVM_MACHINE i386)
endif()
set(PLUGIN_IMPORT_LIBRARIES ${PROJECT_BINARY_DIR}/libPlugin.dll.a)
set(import_commands COMMAND ${CMAKE_DLLTOOL} -k -d ${PLUGIN_IMPORT_DEF} -D Plugin.dll -l libPlugin.dll.a)
# Plugin.lib takes llvm-dlltool: MSVC-ABI linkers refuse GNU dlltool's import objects for 32-bit
# x86 under /safeseh. Without it, a product-only build leaves Plugin.lib out of its kit, and the
# release zip is refused (cmake/ReleaseZip.cmake).
find_program(PLUGIN_LLVM_DLLTOOL NAMES llvm-dlltool)
if(PLUGIN_LLVM_DLLTOOL)
  list(APPEND PLUGIN_IMPORT_LIBRARIES ${PROJECT_BINARY_DIR}/Plugin.lib)
  list(APPEND import_commands
       COMMAND ${PLUGIN_LLVM_DLLTOOL} -m ${PLUGIN_LLVM_MACHINE} -k -d ${PLUGIN_IMPORT_DEF} -D Plugin.dll -l Plugin.lib)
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
