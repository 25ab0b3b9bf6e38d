# Builds the Windows side (Plugin.dll, the same DLL under the RFC 6229 key, and the Windows test
# programs) as a sub-build with the mingw toolchain, so that one native build makes everything.
find_program(PLUGIN_MINGW_CXX i686-w64-mingw32-g++)
if(NOT PLUGIN_MINGW_CXX)
  message(FATAL_ERROR "i686-w64-mingw32-g++ not found: run scripts/install.sh, or configure with "
                      "-DPLUGIN_WIN32=OFF for a native-only build")
endif()

include(ExternalProject)
set(PLUGIN_WIN32_DIR ${PROJECT_BINARY_DIR}/win32)
ExternalProject_Add(plugin_win32
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${PLUGIN_WIN32_DIR}
    CMAKE_ARGS
        -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/i686-w64-mingw32.cmake
        -DCMAKE_BUILD_TYPE=Release
        -DPASS_KEY=${PASS_KEY}
        -DPLUGIN_TEST_BUILDS=ON
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON
    USES_TERMINAL_BUILD ON)

set(PLUGIN_DLL ${PLUGIN_WIN32_DIR}/Plugin.dll)
set(PLUGIN_TEST_KEY_DLL ${PLUGIN_WIN32_DIR}/test-key/Plugin.dll)

# The host developer kit lives in the Windows build (cmake/Package.cmake); from here,
# `cmake --install build --prefix P` installs it and the release_zip target makes its zip
# (build/win32/Plugin-1.0.0-win32.zip).
install(CODE "
  execute_process(COMMAND \"${CMAKE_COMMAND}\" --install \"${PLUGIN_WIN32_DIR}\" --prefix \"\${CMAKE_INSTALL_PREFIX}\"
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR \"installing the Windows build (${PLUGIN_WIN32_DIR}) failed\")
  endif()")
add_custom_target(release_zip
    COMMAND ${CMAKE_COMMAND} --build ${PLUGIN_WIN32_DIR} --target package
    DEPENDS plugin_win32 USES_TERMINAL)
