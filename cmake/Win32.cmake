# The Windows build, 32-bit or 64-bit by the toolchain: Plugin.dll (and, for tests, the same library
# under the RFC 6229 key).
enable_language(RC)
enable_language(ASM)

option(PLUGIN_TEST_BUILDS "Also build the test DLL and the Windows test host" OFF)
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
    ${PROJECT_SOURCE_DIR}/src/buffer/heap_win32.cpp
    ${PROJECT_SOURCE_DIR}/src/buffer/freestanding_win32.cpp
    ${PROJECT_SOURCE_DIR}/src/export/dll_entry.cpp
    ${PLUGIN_WIDTH_SOURCES})

# add_plugin_dll(target key setting-name folder [PORTABLE_RC4] [TEST_ONLY description]): Plugin.dll
# under `key`, written to `folder`. PORTABLE_RC4 builds the C++ loops instead of the assembly, to
# compare the two (the 64-bit build has the C++ loops either way). TEST_ONLY names a build that must
# never ship: its version resource says so.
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

# The core again, over the portable platform, for plugin-pass.exe.
plugin_pass_key_source("${PASS_KEY}" ${PASS_KEY_SETTING} ${PROJECT_BINARY_DIR}/generated/core/pass_key.cpp PASS_KEY_ID)
add_library(plugin_core STATIC
    ${PLUGIN_CORE_SOURCES}
    ${PLUGIN_RC4_SOURCES}
    ${PROJECT_SOURCE_DIR}/src/buffer/heap_portable.cpp
    ${PROJECT_BINARY_DIR}/generated/core/pass_key.cpp)
target_include_directories(plugin_core PUBLIC ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR}/src)
target_compile_options(plugin_core PRIVATE -O2)
add_subdirectory(${PROJECT_SOURCE_DIR}/tools/plugin-pass ${PROJECT_BINARY_DIR}/tools/plugin-pass)

file(WRITE ${PROJECT_BINARY_DIR}/Plugin.keyid "${PASS_KEY_ID}\n")
message(STATUS "Plugin.dll key id: ${PASS_KEY_ID}")

# Import libraries for hosts. On 32-bit, the linker's own (lib/Plugin/) defines only _Pass, which no
# host compiled against the __stdcall declaration asks for; these define _Pass@16. On x64 the
# symbol is plain Pass, as the DLL's own export definition says. Relative output names keep the
# folder out of the archive's member names.
find_program(PLUGIN_LLVM_DLLTOOL NAMES llvm-dlltool REQUIRED)
if(PLUGIN_WIN64)
  set(PLUGIN_IMPORT_DEF ${PROJECT_SOURCE_DIR}/src/export/plugin_x64.def)
  set(PLUGIN_LLVM_MACHINE i386:x86-64)
else()
  set(PLUGIN_IMPORT_DEF ${PROJECT_SOURCE_DIR}/src/export/plugin_import.def)
  set(PLUGIN_LLVM_MACHINE i386)
endif()
add_custom_command(
    OUTPUT ${PROJECT_BINARY_DIR}/libPlugin.dll.a ${PROJECT_BINARY_DIR}/Plugin.lib
    COMMAND ${CMAKE_DLLTOOL} -k -d ${PLUGIN_IMPORT_DEF} -D Plugin.dll -l libPlugin.dll.a
    COMMAND ${PLUGIN_LLVM_DLLTOOL} -m ${PLUGIN_LLVM_MACHINE} -k -d ${PLUGIN_IMPORT_DEF} -D Plugin.dll -l Plugin.lib
    DEPENDS ${PLUGIN_IMPORT_DEF}
    WORKING_DIRECTORY ${PROJECT_BINARY_DIR}
    COMMENT "Import libraries libPlugin.dll.a and Plugin.lib")
add_custom_target(Plugin_import_libraries ALL
    DEPENDS ${PROJECT_BINARY_DIR}/libPlugin.dll.a ${PROJECT_BINARY_DIR}/Plugin.lib)

include(${PROJECT_SOURCE_DIR}/cmake/Package.cmake)

if(PLUGIN_TEST_BUILDS)
  add_plugin_dll(PluginTestKey "${PLUGIN_TEST_KEY}" PLUGIN_TEST_KEY ${PROJECT_BINARY_DIR}/test-key
                 TEST_ONLY "RFC 6229 test key")
  add_plugin_dll(PluginPortableRc4 "${PLUGIN_TEST_KEY}" PLUGIN_TEST_KEY ${PROJECT_BINARY_DIR}/portable-rc4
                 PORTABLE_RC4 TEST_ONLY "RFC 6229 test key, portable RC4 loops")

  add_subdirectory(${PROJECT_SOURCE_DIR}/tests/emulator/faulty ${PROJECT_BINARY_DIR}/tests/emulator/faulty)

  # add_windows_program(name source): a Windows test or benchmark program, standalone like the DLL
  # it loads (no runtime DLLs to carry into a Wine prefix).
  function(add_windows_program name source)
    add_executable(${name} ${source})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR}/tests/common)
    target_compile_options(${name} PRIVATE -O2 -Wall -Wextra)
    target_link_options(${name} PRIVATE -static -static-libgcc -static-libstdc++)
  endfunction()

  # The Windows host that the Wine tests run.
  add_windows_program(host_test ${PROJECT_SOURCE_DIR}/tests/wine/host_test.cpp)
  target_link_libraries(host_test PRIVATE version)

  # Runs the DLL out of memory one request at a time (tests/wine/failing_heap.sh).
  add_windows_program(failing_heap_host ${PROJECT_SOURCE_DIR}/tests/wine/failing_heap_host.cpp)

  if(PLUGIN_WIN64)
    # Times the 64-bit Pass in cycles under 64-bit Wine (bench/dll64_vs_openssl.sh).
    add_windows_program(pass_cycles ${PROJECT_SOURCE_DIR}/bench/pass_cycles.cpp)
  endif()

  # Asks WinVerifyTrust about signed copies of the DLL, for the signing test.
  add_executable(verify_trust ${PROJECT_SOURCE_DIR}/tests/hosts/verify_trust.c)
  target_compile_options(verify_trust PRIVATE -O2 -Wall -Wextra)
  target_link_libraries(verify_trust PRIVATE wintrust crypt32)
endif()
