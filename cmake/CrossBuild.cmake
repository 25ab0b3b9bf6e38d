# Builds the Windows side (Plugin.dll, the same DLL under the RFC 6229 key, and the Windows test
# programs) for 32-bit and 64-bit Windows, each as a sub-build with its mingw toolchain, so that one
# native build makes everything.
include(ExternalProject)
include(${PROJECT_SOURCE_DIR}/cmake/Signing.cmake)

# plugin_windows_build(target triplet folder): the Windows side built with `triplet`'s toolchain.
function(plugin_windows_build target triplet folder)
  find_program(PLUGIN_${target}_CXX ${triplet}-g++)
  if(NOT PLUGIN_${target}_CXX)
    message(FATAL_ERROR "${triplet}-g++ not found: run scripts/install.sh, or configure with "
                        "-DPLUGIN_WINDOWS=OFF for a native-only build")
  endif()
  set(signing "")
  foreach(setting IN LISTS PLUGIN_SIGNING_SETTINGS)
    list(APPEND signing -D${setting}=${${setting}})
  endforeach()
  # So do the names in the version resource (cmake/VersionResource.cmake). They may hold quotes,
  # backslashes or semicolons, which a -D argument would not carry whole: they go in an initial
  # cache file, rewritten only when they change, and a change configures the Windows build again.
  set(names "")
  foreach(setting PLUGIN_COMPANY_NAME PLUGIN_LEGAL_COPYRIGHT)
    if(DEFINED ${setting})
      string(REGEX REPLACE "([\\\\\"$])" "\\\\\\1" value "${${setting}}")
      string(APPEND names "set(${setting} \"${value}\" CACHE STRING \"\" FORCE)\n")
    endif()
  endforeach()
  set(names_file ${folder}-names.cmake)
  set(written "none")
  if(EXISTS ${names_file})
    file(READ ${names_file} written)
  endif()
  if(NOT written STREQUAL names)
    file(WRITE ${names_file} "${names}")
  endif()
  ExternalProject_Add(${target}
      SOURCE_DIR ${PROJECT_SOURCE_DIR}
      BINARY_DIR ${folder}
      CMAKE_ARGS
          -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/${triplet}.cmake
          -DCMAKE_BUILD_TYPE=Release
          -DPASS_KEY_FILE=${PLUGIN_PASS_KEY_FILE}
          -DPLUGIN_WERROR=${PLUGIN_WERROR}
          -DPLUGIN_TESTS=${PLUGIN_TESTS}
          -DPLUGIN_ARCH_FOLDERS=ON
          ${signing}
          -C ${names_file}
      INSTALL_COMMAND ""
      BUILD_ALWAYS ON
      USES_TERMINAL_BUILD ON)
  ExternalProject_Add_StepDependencies(${target} configure ${names_file})
endfunction()

set(PLUGIN_WIN32_DIR ${PROJECT_BINARY_DIR}/win32)
plugin_windows_build(plugin_win32 i686-w64-mingw32 ${PLUGIN_WIN32_DIR})
set(PLUGIN_DLL ${PLUGIN_WIN32_DIR}/Plugin.dll)
set(PLUGIN_TEST_KEY_DLL ${PLUGIN_WIN32_DIR}/test-key/Plugin.dll)

set(PLUGIN_WIN64_DIR ${PROJECT_BINARY_DIR}/win64)
plugin_windows_build(plugin_win64 x86_64-w64-mingw32 ${PLUGIN_WIN64_DIR})
set(PLUGIN_DLL64 ${PLUGIN_WIN64_DIR}/Plugin.dll)
set(PLUGIN_TEST_KEY_DLL64 ${PLUGIN_WIN64_DIR}/test-key/Plugin.dll)

# The host developer kit for both widths (cmake/Package.cmake in each Windows build): one prefix
# holds include/, lib/cmake/Plugin/ (whose config picks the width by the host's pointer size), the
# DLL, tool and import libraries of each width under x86/ and x64/, LICENSE, examples/ and docs/.
#   cmake --install build --prefix P         installs it
#   cmake --build build --target release_zip build/Plugin-<version>-windows.zip, the same tree in one
#                                            folder with KEYID, SHA256SUMS and README.txt
set(plugin_windows_dirs ${PLUGIN_WIN32_DIR} ${PLUGIN_WIN64_DIR})
install(CODE "
  foreach(dir ${plugin_windows_dirs})
    execute_process(COMMAND \"${CMAKE_COMMAND}\" --install \${dir} --prefix \"\${CMAKE_INSTALL_PREFIX}\"
                    RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR \"installing the Windows build (\${dir}) failed\")
    endif()
  endforeach()")

# The release zip, the one way a release is packed: cmake/ReleaseZip.cmake installs both builds
# into one folder and zips it reproducibly.
include(${PROJECT_SOURCE_DIR}/cmake/SourceDate.cmake)
find_program(PLUGIN_ZIP zip)
set(PLUGIN_RELEASE_NAME Plugin-${PLUGIN_RELEASE_VERSION}-windows)
set(PLUGIN_RELEASE_ZIP ${PROJECT_BINARY_DIR}/${PLUGIN_RELEASE_NAME}.zip)
set(stage ${PROJECT_BINARY_DIR}/release)
configure_file(${PROJECT_SOURCE_DIR}/docs/release-README.txt.in ${stage}-README.txt @ONLY)
add_custom_target(release_zip
    COMMAND ${CMAKE_COMMAND} "-DBUILDS=${plugin_windows_dirs}" -DSTAGE=${stage} -DNAME=${PLUGIN_RELEASE_NAME}
            -DOUTPUT=${PLUGIN_RELEASE_ZIP} -DZIP=${PLUGIN_ZIP} -DKEY_ID=${PASS_KEY_ID}
            -DREADME=${stage}-README.txt -DSOURCE_DATE=${PLUGIN_SOURCE_DATE}
            -P ${PROJECT_SOURCE_DIR}/cmake/ReleaseZip.cmake
    DEPENDS plugin_win32 plugin_win64
    COMMENT "Release zip ${PLUGIN_RELEASE_ZIP}"
    VERBATIM USES_TERMINAL)
