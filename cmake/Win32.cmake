# The 32-bit Windows build: Plugin.dll (and, for tests, the same library under the RFC 6229 key).
enable_language(RC)
enable_language(ASM)

option(PLUGIN_TEST_BUILDS "Also build the test DLL and the Windows test host" OFF)

# No C runtime: the DLL brings its own entry point, memcpy and memset, and imports only KERNEL32
# and USER32. Hosts promise only a 4-byte-aligned stack, so no code may assume more.
set(PLUGIN_DLL_COMPILE_OPTIONS
    -O2 -fno-exceptions -fno-rtti -fno-asynchronous-unwind-tables -fno-stack-protector
    -fno-ident -mpreferred-stack-boundary=2 -ffunction-sections -fdata-sections
    -ffile-prefix-map=${PROJECT_SOURCE_DIR}=. -ffile-prefix-map=${PROJECT_BINARY_DIR}=.
    -Wall -Wextra)
set(PLUGIN_DLL_LINK_OPTIONS
    -nostdlib -s -Wl,--entry,_DllEntryPoint@12 -Wl,--no-insert-timestamp
    -Wl,--dynamicbase -Wl,--nxcompat -Wl,--gc-sections -Wl,--enable-reloc-section
    # The DLL installs no exception handlers, so it says so (NO_SEH) rather than carry an empty
    # SafeSEH table.
    -Wl,--no-seh)

set(PLUGIN_DLL_SOURCES
    ${PLUGIN_CORE_SOURCES}
    ${PROJECT_SOURCE_DIR}/src/buffer/heap_win32.cpp
    ${PROJECT_SOURCE_DIR}/src/buffer/freestanding_win32.cpp
    ${PROJECT_SOURCE_DIR}/src/export/dll_entry.cpp
    ${PROJECT_SOURCE_DIR}/src/export/plugin.def)

# add_plugin_dll(target key setting-name folder [PORTABLE_RC4] [TEST_ONLY description]): Plugin.dll
# under `key`, written to `folder`. PORTABLE_RC4 builds the C++ loops instead of the assembly, to
# compare the two. TEST_ONLY names a build that must never ship: its version resource says so.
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
  add_library(${target} SHARED ${PLUGIN_DLL_SOURCES} ${generated}/pass_key.cpp ${generated}/version.rc)
  if(NOT option_PORTABLE_RC4)
    target_sources(${target} PRIVATE ${PLUGIN_RC4_I386_SOURCE})
    target_compile_definitions(${target} PRIVATE PLUGIN_RC4_I386_ASM)
  endif()
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${PLUGIN_DLL_COMPILE_OPTIONS}>)
  target_link_options(${target} PRIVATE ${PLUGIN_DLL_LINK_OPTIONS})
  target_link_libraries(${target} PRIVATE kernel32 user32 gcc)
  set_target_properties(${target} PROPERTIES
      PREFIX "" OUTPUT_NAME Plugin SUFFIX ".dll"
      RUNTIME_OUTPUT_DIRECTORY ${folder} LIBRARY_OUTPUT_DIRECTORY ${folder}
      ARCHIVE_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/lib/${target})
endfunction()

add_plugin_dll(Plugin "${PASS_KEY}" PASS_KEY ${PROJECT_BINARY_DIR})

# The core again, over the portable platform, for plugin-pass.exe.
plugin_pass_key_source("${PASS_KEY}" PASS_KEY ${PROJECT_BINARY_DIR}/generated/core/pass_key.cpp PASS_KEY_ID)
add_library(plugin_core STATIC
    ${PLUGIN_CORE_SOURCES}
    ${PLUGIN_RC4_I386_SOURCE}
    ${PROJECT_SOURCE_DIR}/src/buffer/heap_portable.cpp
    ${PROJECT_BINARY_DIR}/generated/core/pass_key.cpp)
target_compile_definitions(plugin_core PRIVATE PLUGIN_RC4_I386_ASM)
target_include_directories(plugin_core PUBLIC ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR}/src)
target_compile_options(plugin_core PRIVATE -O2)
add_subdirectory(${PROJECT_SOURCE_DIR}/tools/plugin-pass ${PROJECT_BINARY_DIR}/tools/plugin-pass)

file(WRITE ${PROJECT_BINARY_DIR}/Plugin.keyid "${PASS_KEY_ID}\n")
message(STATUS "Plugin.dll key id: ${PASS_KEY_ID}")

# Import libraries for hosts. The linker's own (lib/Plugin/) defines only _Pass, which no host
# compiled against the __stdcall declaration asks for; these define _Pass@16. Relative output names
# keep the folder out of the archive's member names.
find_program(PLUGIN_LLVM_DLLTOOL NAMES llvm-dlltool REQUIRED)
set(PLUGIN_IMPORT_DEF ${PROJECT_SOURCE_DIR}/src/export/plugin_import.def)
add_custom_command(
    OUTPUT ${PROJECT_BINARY_DIR}/libPlugin.dll.a ${PROJECT_BINARY_DIR}/Plugin.lib
    COMMAND ${CMAKE_DLLTOOL} -k -d ${PLUGIN_IMPORT_DEF} -D Plugin.dll -l libPlugin.dll.a
    COMMAND ${PLUGIN_LLVM_DLLTOOL} -m i386 -k -d ${PLUGIN_IMPORT_DEF} -D Plugin.dll -l Plugin.lib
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

  # The Windows host that the Wine tests run; standalone like the DLL it loads.
  add_executable(host_test ${PROJECT_SOURCE_DIR}/tests/wine/host_test.cpp)
  target_include_directories(host_test PRIVATE ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR}/tests/common)
  target_compile_options(host_test PRIVATE -O2 -Wall -Wextra)
  target_link_options(host_test PRIVATE -static -static-libgcc -static-libstdc++)
  target_link_libraries(host_test PRIVATE version)

  # Asks WinVerifyTrust about signed copies of the DLL, for the signing test.
  add_executable(verify_trust ${PROJECT_SOURCE_DIR}/tests/hosts/verify_trust.c)
  target_compile_options(verify_trust PRIVATE -O2 -Wall -Wextra)
  target_link_libraries(verify_trust PRIVATE wintrust crypt32)
endif()
