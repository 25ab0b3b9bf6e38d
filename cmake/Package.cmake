# Plugin.dll of one architecture for host developers: what `cmake --install` lays out. The native build
# installs every architecture into one prefix and zips that tree as the release (cmake/ReleaseZip.cmake).
#   cmake --install <build> --prefix P   P/include/plugin.h, P/bin/{Plugin.dll,Plugin.pdb,plugin-pass.exe},
#                                        P/lib/{libPlugin.dll.a,Plugin.lib,Plugin.def},
#                                        P/lib/cmake/Plugin/ (find_package(Plugin)); with
#                                        PLUGIN_ARCH_FOLDERS, x86/bin, x86/lib (x64/..., arm64/...);
#                                        and for every architecture P/LICENSE, P/examples/ (three hosts
#                                        and the CMake project that builds two of them) and P/docs/ (the
#                                        host guide and the key page)
# An architecture without programs (PLUGIN_<name>_PROGRAMS in cmake/Architectures.cmake: ARM64,
# which Debian has no C runtime for) has no plugin-pass.exe.
# Test-only DLLs (test-key/, portable-rc4/) are never installed.
include(CMakePackageConfigHelpers)

# One architecture's files. The package config finds each installed architecture through its own
# PluginArch-<name>.cmake, so one prefix can hold more than one: with PLUGIN_ARCH_FOLDERS, each
# architecture's DLL, tool and import libraries go under its folder, x86/, x64/ or arm64/
# (PLUGIN_ARCH, cmake/Architectures.cmake; the native build installs all of them so).
option(PLUGIN_ARCH_FOLDERS "Install the DLL, the tool and the import libraries under x86/, x64/ or arm64/" OFF)
if(PLUGIN_ARCH_FOLDERS)
  set(PLUGIN_INSTALL_BINDIR ${PLUGIN_ARCH}/bin)
  set(PLUGIN_INSTALL_LIBDIR ${PLUGIN_ARCH}/lib)
else()
  set(PLUGIN_INSTALL_BINDIR bin)
  set(PLUGIN_INSTALL_LIBDIR lib)
endif()
set(PLUGIN_INSTALL_INCLUDEDIR include)
set(PLUGIN_INSTALL_CMAKEDIR lib/cmake/Plugin)
include(${PROJECT_SOURCE_DIR}/cmake/SourceDate.cmake)

install(FILES ${PROJECT_SOURCE_DIR}/include/plugin.h DESTINATION ${PLUGIN_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION .)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION examples)
install(FILES ${PROJECT_SOURCE_DIR}/docs/host-guide.md ${PROJECT_SOURCE_DIR}/docs/key.md
              ${PROJECT_SOURCE_DIR}/docs/fatal-box-x86.png ${PROJECT_SOURCE_DIR}/docs/fatal-box-x64.png
        DESTINATION docs)
install(TARGETS Plugin RUNTIME DESTINATION ${PLUGIN_INSTALL_BINDIR})
install(FILES ${PROJECT_BINARY_DIR}/Plugin.pdb DESTINATION ${PLUGIN_INSTALL_BINDIR})
if(TARGET plugin-pass)
  install(TARGETS plugin-pass RUNTIME DESTINATION ${PLUGIN_INSTALL_BINDIR})
endif()
install(FILES ${PLUGIN_IMPORT_LIBRARIES} DESTINATION ${PLUGIN_INSTALL_LIBDIR})
install(FILES ${PLUGIN_IMPORT_DEF} DESTINATION ${PLUGIN_INSTALL_LIBDIR} RENAME Plugin.def)

# Signing, when a certificate and key are given (cmake/Signing.cmake): the installed copies are
# signed, so the zip's are.
include(${PROJECT_SOURCE_DIR}/cmake/Signing.cmake)
if(PLUGIN_SIGNING_CERT)
  install(CODE "
    set(bin \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${PLUGIN_INSTALL_BINDIR}\")
    execute_process(
        COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${PLUGIN_SOURCE_DATE}
                \"PLUGIN_SIGNING_PASSWORD_FILE=${PLUGIN_SIGNING_PASSWORD_FILE}\"
                bash ${PROJECT_SOURCE_DIR}/scripts/sign.sh \"${PLUGIN_SIGNING_CERT}\" \"${PLUGIN_SIGNING_KEY}\"
                \"\${bin}/Plugin.dll\" $<$<TARGET_EXISTS:plugin-pass>:\"\${bin}/plugin-pass.exe\">
        RESULT_VARIABLE signed)
    if(signed)
      message(FATAL_ERROR \"signing the installed files failed\")
    endif()")
endif()

set(config_dir ${PROJECT_BINARY_DIR}/package-config)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/PluginConfig.cmake.in ${config_dir}/PluginConfig.cmake
    INSTALL_DESTINATION ${PLUGIN_INSTALL_CMAKEDIR})
configure_file(${PROJECT_SOURCE_DIR}/cmake/PluginArch.cmake.in ${config_dir}/PluginArch-${PLUGIN_ARCH}.cmake @ONLY)
# The architecture is the config's own check, with a message that says what went wrong; the version
# file only compares versions. Every architecture installs this one file into the same prefix, and
# install skips a file of the same size and time as the one there, so its text must not depend on
# the architecture: the pointer size its disabled check would quote is left empty.
function(plugin_write_version_file file)
  set(CMAKE_SIZEOF_VOID_P "")
  write_basic_package_version_file(${file}
      VERSION ${PLUGIN_RELEASE_VERSION} COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
endfunction()
plugin_write_version_file(${config_dir}/PluginConfigVersion.cmake)
install(FILES ${config_dir}/PluginConfig.cmake ${config_dir}/PluginConfigVersion.cmake
              ${config_dir}/PluginArch-${PLUGIN_ARCH}.cmake
        DESTINATION ${PLUGIN_INSTALL_CMAKEDIR})
