# The native build: the same core over the portable platform, for unit tests, benchmarks, fuzzing and
# the command-line tool. Unless switched off, it also cross-builds Plugin.dll and tests it in the
# CPU emulator and under Wine.
enable_testing()
find_package(GTest REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(Threads REQUIRED)

set(PLUGIN_SANITIZE "" CACHE STRING "Sanitizers for every native target, e.g. address,undefined or thread")
if(PLUGIN_SANITIZE)
  add_compile_options(-fsanitize=${PLUGIN_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${PLUGIN_SANITIZE})
endif()

set(generated ${PROJECT_BINARY_DIR}/generated)
plugin_pass_key_source("${PASS_KEY}" ${PASS_KEY_SETTING} ${generated}/pass_key.cpp PASS_KEY_ID)
# The key again, for the sub-builds and the tests that configure builds of their own.
set(PLUGIN_PASS_KEY_FILE ${generated}/pass-key.hex)
plugin_write_pass_key_file(${PLUGIN_PASS_KEY_FILE})

enable_language(ASM)  # RC4's x86-64 loop
# The core over the portable platform, with the given RC4 loops.
function(plugin_add_core name)
  add_library(${name} STATIC
      ${PLUGIN_CORE_SOURCES}
      ${PLUGIN_ANY_KEY_SOURCES}
      ${ARGN}
      src/buffer/platform_portable.cpp
      ${generated}/pass_key.cpp)
  target_include_directories(${name} PUBLIC include src)
  target_compile_options(${name} PRIVATE -Wall -Wextra)
endfunction()
plugin_add_core(plugin_core ${PLUGIN_RC4_SOURCES} ${PLUGIN_RC4_SCHEDULE_SOURCES})
# The portable loops too where the library takes assembly, so that their tests run natively.
if(NOT PLUGIN_RC4_SOURCES STREQUAL PLUGIN_RC4_PORTABLE_SOURCES)
  plugin_add_core(plugin_core_portable ${PLUGIN_RC4_PORTABLE_SOURCES} ${PLUGIN_RC4_PORTABLE_SCHEDULE_SOURCES})
endif()
set(PLUGIN_FUZZ OFF)
if(PLUGIN_SANITIZE MATCHES "address" AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  set(PLUGIN_FUZZ ON)
endif()
if(PLUGIN_FUZZ)
  # Coverage for the fuzzer, without libFuzzer's main in the other programs. (Its counters are
  # plain increments, which ThreadSanitizer would rightly call races: not in that build.)
  target_compile_options(plugin_core PRIVATE -fsanitize=fuzzer-no-link)
  target_link_options(plugin_core INTERFACE -fsanitize=fuzzer-no-link)
endif()

# What the test programs compare against.
add_library(plugin_test_support INTERFACE)
target_include_directories(plugin_test_support INTERFACE tests/common support include src)
target_link_libraries(plugin_test_support INTERFACE OpenSSL::Crypto)

# PLUGIN_WIN32 is the option's older name, still honoured.
if(DEFINED PLUGIN_WIN32)
  set(PLUGIN_WINDOWS ${PLUGIN_WIN32} CACHE BOOL "" FORCE)
  unset(PLUGIN_WIN32 CACHE)
endif()
option(PLUGIN_WINDOWS "Cross-build both Windows DLLs with mingw-w64 and test their machine code" ON)
if(PLUGIN_WINDOWS)
  include(cmake/CrossBuild.cmake)
endif()
option(PLUGIN_CHECKS "Also build the core under sanitizers and with the fuzzer, and test it there" ON)
if(PLUGIN_CHECKS)
  include(cmake/Checks.cmake)
endif()

add_subdirectory(tools/plugin-pass)
if(NOT PLUGIN_SANITIZE)
  add_subdirectory(bench)
endif()
add_subdirectory(tests)
