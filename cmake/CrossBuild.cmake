# Builds the Windows side (Plugin.dll, the same DLL under the RFC 6229 key, and the Windows test
# programs) for each architecture of cmake/Architectures.cmake (x86, x64, arm64), each as a sub-build
# with its toolchain, so that one native build makes everything.
include(ExternalProject)
include(${PROJECT_SOURCE_DIR}/cmake/Architectures.cmake)
include(${PROJECT_SOURCE_DIR}/cmake/Signing.cmake)

# plugin_windows_build(arch folder): the Windows side of `arch` built with its toolchain.
function(plugin_windows_build arch folder)
  set(target plugin_${arch})
  find_program(PLUGIN_${arch}_CXX ${PLUGIN_${arch}_COMPILER})
  if(NOT PLUGIN_${arch}_CXX)
    message(FATAL_ERROR "${PLUGIN_${arch}_COMPILER} not found: run scripts/install.sh, or configure with "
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
          -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/${PLUGIN_${arch}_TRIPLET}.cmake
          -DCMAKE_BUILD_TYPE=Release
          -DPASS_KEY_FILE=${PLUGIN_PASS_KEY_FILE}
          -DPLUGIN_KEYSTREAM_PREFIX=${PLUGIN_KEYSTREAM_PREFIX}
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

# Each architecture's sub-build folder is PLUGIN_<arch>_DIR (build/x86, build/x64, build/arm64),
# its Plugin.dll PLUGIN_<arch>_DLL and the same under the RFC 6229 key PLUGIN_<arch>_TEST_KEY_DLL.
set(plugin_windows_dirs "")
set(PLUGIN_WINDOWS_TARGETS "")
foreach(arch IN LISTS PLUGIN_ARCHITECTURES)
  set(dir ${PROJECT_BINARY_DIR}/${arch})
  plugin_windows_build(${arch} ${dir})
  set(PLUGIN_${arch}_DIR ${dir})
  set(PLUGIN_${arch}_DLL ${dir}/Plugin.dll)
  set(PLUGIN_${arch}_TEST_KEY_DLL ${dir}/test-key/Plugin.dll)
  list(APPEND plugin_windows_dirs ${dir})
  list(APPEND PLUGIN_WINDOWS_TARGETS plugin_${arch})
endforeach()

# The host developer kit for every architecture (cmake/Package.cmake in each Windows build): one
# prefix holds include/, lib/cmake/Plugin/ (whose config picks the project's architecture), the
# DLL, tool and import libraries of each under x86/, x64/ and arm64/, LICENSE, examples/ and docs/.
#   cmake --install build --prefix P         installs it
#   cmake --build build --target release_zip build/Plugin-<version>-windows.zip, the same tree in one
#                                            folder with KEYID, SHA256SUMS and README.txt
install(CODE "
  foreach(dir ${plugin_windows_dirs})
    execute_process(COMMAND \"${CMAKE_COMMAND}\" --install \${dir} --prefix \"\${CMAKE_INSTALL_PREFIX}\"
                    RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR \"installing the Windows build (\${dir}) failed\")
    endif()
  endforeach()")

# The release zip, the one way a release is packed: cmake/ReleaseZip.cmake installs every build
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
    DEPENDS ${PLUGIN_WINDOWS_TARGETS}
    COMMENT "Release zip ${PLUGIN_RELEASE_ZIP}"
    VERBATIM USES_TERMINAL)
