# The native build: plugin-pass over the portable core and, unless switched off, the Windows DLLs
# cross-built for each architecture (cmake/CrossBuild.cmake). With PLUGIN_TESTS, also the tests, which run
# the DLLs in a CPU emulator and under Wine, and the benchmarks.
set(PLUGIN_SANITIZE "" CACHE STRING "Sanitizers for every native target, e.g. address,undefined or thread")
if(PLUGIN_SANITIZE)
  add_compile_options(-fsanitize=${PLUGIN_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${PLUGIN_SANITIZE})
endif()

# The key again, for the sub-builds and the tests that configure builds of their own.
set(PLUGIN_PASS_KEY_FILE ${PROJECT_BINARY_DIR}/generated/pass-key.hex)
plugin_write_pass_key_file(${PLUGIN_PASS_KEY_FILE})

option(PLUGIN_WINDOWS "Cross-build the Windows DLLs (cmake/Architectures.cmake) and test their machine code" ON)
if(PLUGIN_WINDOWS)
  include(cmake/CrossBuild.cmake)
endif()

add_subdirectory(tools/plugin-pass)

if(PLUGIN_TESTS)
  enable_testing()
  # Found here, where both the tests and the benchmarks see them.
  find_package(GTest REQUIRED)
  find_package(OpenSSL REQUIRED)
  find_package(Threads REQUIRED)
  if(NOT PLUGIN_SANITIZE)
    add_subdirectory(bench)
  endif()
  add_subdirectory(tests)
endif()
