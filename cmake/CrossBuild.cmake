# Builds the Windows side (Plugin.dll, the same DLL under the RFC 6229 key, and the Windows test
# programs) for 32-bit and 64-bit Windows, each as a sub-build with its mingw toolchain, so that one
# native build makes everything.
include(ExternalProject)

# plugin_windows_build(target triplet folder): the Windows side built with `triplet`'s toolchain.
function(plugin_windows_build target triplet folder)
  find_program(PLUGIN_${target}_CXX ${triplet}-g++)
  if(NOT PLUGIN_${target}_CXX)
    message(FATAL_ERROR "${triplet}-g++ not found: run scripts/install.sh, or configure with "
                        "-DPLUGIN_WIN32=OFF for a native-only build")
  endif()
  ExternalProject_Add(${target}
      SOURCE_DIR ${PROJECT_SOURCE_DIR}
      BINARY_DIR ${folder}
      CMAKE_ARGS
          -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/${triplet}.cmake
          -DCMAKE_BUILD_TYPE=Release
          -DPASS_KEY=${PASS_KEY}
          -DPLUGIN_TEST_BUILDS=ON
      INSTALL_COMMAND ""
      BUILD_ALWAYS ON
      USES_TERMINAL_BUILD ON)
endfunction()

set(PLUGIN_WIN32_DIR ${PROJECT_BINARY_DIR}/win32)
plugin_windows_build(plugin_win32 i686-w64-mingw32 ${PLUGIN_WIN32_DIR})
set(PLUGIN_DLL ${PLUGIN_WIN32_DIR}/Plugin.dll)
set(PLUGIN_TEST_KEY_DLL ${PLUGIN_WIN32_DIR}/test-key/Plugin.dll)

set(PLUGIN_WIN64_DIR ${PROJECT_BINARY_DIR}/win64)
plugin_windows_build(plugin_win64 x86_64-w64-mingw32 ${PLUGIN_WIN64_DIR})
set(PLUGIN_DLL64 ${PLUGIN_WIN64_DIR}/Plugin.dll)
set(PLUGIN_TEST_KEY_DLL64 ${PLUGIN_WIN64_DIR}/test-key/Plugin.dll)
