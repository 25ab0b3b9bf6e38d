# The library's core over the portable platform, under the built-in key: plugin-pass links it, and
# so do the native tests and benchmarks. The DLLs take the same sources over the Windows platform
# instead (add_plugin_dll in cmake/Windows.cmake). PASS_KEY_ID is the built-in key's id.
set(PLUGIN_PASS_KEY_SOURCE ${PROJECT_BINARY_DIR}/generated/pass_key.cpp)
plugin_pass_key_source("${PASS_KEY}" ${PASS_KEY_SETTING} ${PLUGIN_PASS_KEY_SOURCE} PASS_KEY_ID)
message(STATUS "Plugin.dll key id: ${PASS_KEY_ID}")

# plugin_add_core(name loop-source...): the core with the given RC4 loops and key schedule.
function(plugin_add_core name)
  add_library(${name} STATIC
      ${PLUGIN_CORE_SOURCES}
      ${PLUGIN_ANY_KEY_SOURCES}
      ${ARGN}
      ${PROJECT_SOURCE_DIR}/src/buffer/platform_portable.cpp
      ${PLUGIN_PASS_KEY_SOURCE})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(${name} PRIVATE -Wall -Wextra)
endfunction()

plugin_add_core(plugin_core ${PLUGIN_RC4_SOURCES} ${PLUGIN_RC4_SCHEDULE_SOURCES})
