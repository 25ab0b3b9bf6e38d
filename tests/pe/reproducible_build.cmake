# Makes the signed release zip twice, as a release is made (`cmake --build <build> --target
# release_zip` of the native build, every architecture), from the same sources, key, signing certificate
# and version-resource names, in two differently named folders, and fails unless the DLLs and PDBs of each
# architecture and the two zips are byte-identical. Then checks what only such a build shows: every
# program in the zip is signed by the given certificate, and every DLL carries the given CompanyName
# and LegalCopyright (with a quote and a non-ASCII sign, which the resource compiler must keep).
# Last, as a user changes keys, the first build is configured again with another key file and built
# again, then built once more after that file is changed in place: each time every DLL, every tool
# and every key id (printed, Plugin.keyid, KeyId, --key-id, docs/key.md's command, Plugin_KEY_ID,
# KEYID) must follow the new key, which no command line of the build may show.
# The builds are product-only, configured with the settings README.md shows for that, and must look
# for none of what the tests need; they sign with a password-protected key whose password is in a file; the signing
# settings are given relative to the folder cmake runs in, as a reader of the host guide types them.
#   cmake -DSOURCE_DIR=... -DWORK_DIR=... -DPASS_KEY_FILE=... -DKEY_ID=... -DGENERATOR=...
#         -DZIP_NAME=Plugin-<version>-windows -P reproducible_build.cmake
# The key comes by file so that it never shows on a command line.
include(${SOURCE_DIR}/cmake/Architectures.cmake)
set(company "Example \"Quoted\" Vendor Ltd")
set(copyright "© 2026 Example Vendor Ltd")
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
# A throw-away code-signing certificate; the key goes with the work folder at the end.
execute_process(COMMAND ${SOURCE_DIR}/tests/pe/make_test_certificate.sh ${WORK_DIR} RESULT_VARIABLE made)
if(made)
  message(FATAL_ERROR "openssl could not make a test certificate")
endif()
# README.md's product-only build: its settings, as the page shows them.
file(STRINGS ${SOURCE_DIR}/README.md product_only REGEX "^cmake -S \\. -B build-product .*&& cmake --build build-product$")
if(NOT product_only MATCHES "^cmake -S \\. -B build-product (.*) && cmake --build build-product$")
  message(FATAL_ERROR "README.md shows no product-only build (cmake -S . -B build-product ... && cmake --build build-product)")
endif()
separate_arguments(product_only_settings UNIX_COMMAND "${CMAKE_MATCH_1}")
message(STATUS "README.md's product-only settings: ${product_only_settings}")
# The second folder's path holds the words the log check below looks for: it checks what the build
# looked for, not where the build was made.
foreach(folder first-build clang-pefile/second-build)
  set(dir ${WORK_DIR}/${folder})
  execute_process(
      COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${dir} -G ${GENERATOR} -DPASS_KEY_FILE=${PASS_KEY_FILE}
              ${product_only_settings}
              -DPLUGIN_SIGNING_CERT=cert.pem -DPLUGIN_SIGNING_KEY=protected-key.pem
              -DPLUGIN_SIGNING_PASSWORD_FILE=password
              -DPLUGIN_COMPANY_NAME=${company} -DPLUGIN_LEGAL_COPYRIGHT=${copyright}
      WORKING_DIRECTORY ${WORK_DIR}
      OUTPUT_VARIABLE log ERROR_VARIABLE log RESULT_VARIABLE configured)
  string(REPLACE "${dir}" "<build>" log_without_paths "${log}")
  string(REPLACE "${WORK_DIR}" "<work>" log_without_paths "${log_without_paths}")
  string(REPLACE "${SOURCE_DIR}" "<source>" log_without_paths "${log_without_paths}")
  if(log_without_paths MATCHES "Found (GTest|OpenSSL)|pefile|clang")
    message(FATAL_ERROR "the product-only build in ${dir} looked for what only the tests need:\n${log}")
  endif()
  if(NOT configured)
    execute_process(COMMAND ${CMAKE_COMMAND} --build ${dir} --target release_zip
                    OUTPUT_VARIABLE build_log ERROR_VARIABLE build_log RESULT_VARIABLE built)
    string(APPEND log "${build_log}")
  endif()
  if(configured OR built)
    message(FATAL_ERROR "building in ${dir} failed:\n${log}")
  endif()
  # The Windows builds configure during the build: a setting they were given and did not read is
  # one that never reached them.
  if(log MATCHES "not used by the project")
    message(FATAL_ERROR "a build in ${dir} left a setting unused:\n${log}")
  endif()
endforeach()
set(compared ${ZIP_NAME}.zip)
foreach(arch IN LISTS PLUGIN_ARCHITECTURES)
  list(APPEND compared ${arch}/Plugin.dll ${arch}/Plugin.pdb)
endforeach()
foreach(file IN LISTS compared)
  execute_process(
      COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK_DIR}/first-build/${file} ${WORK_DIR}/clang-pefile/second-build/${file}
      RESULT_VARIABLE differ)
  if(differ)
    message(FATAL_ERROR "two builds of ${file} from the same sources differ")
  endif()
endforeach()
message(STATUS "two builds of every DLL, its PDB and ${ZIP_NAME}.zip are byte-identical")

set(unpacked ${WORK_DIR}/unpacked)
file(MAKE_DIRECTORY ${unpacked})
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${WORK_DIR}/first-build/${ZIP_NAME}.zip
                WORKING_DIRECTORY ${unpacked} RESULT_VARIABLE unzipped)
if(unzipped)
  message(FATAL_ERROR "the zip cannot be unpacked")
endif()
set(top ${unpacked}/${ZIP_NAME})
file(READ ${top}/KEYID key_id)
if(NOT key_id STREQUAL "${KEY_ID}\n")
  message(FATAL_ERROR "KEYID holds '${key_id}', not the build's key id ${KEY_ID}")
endif()
file(STRINGS ${top}/SHA256SUMS sums)
foreach(arch IN LISTS PLUGIN_ARCHITECTURES)
  file(SHA256 ${top}/${arch}/bin/Plugin.pdb digest)
  list(FIND sums "${digest}  ${arch}/bin/Plugin.pdb" listed)
  if(listed EQUAL -1)
    message(FATAL_ERROR "SHA256SUMS does not name ${arch}/bin/Plugin.pdb with its checksum")
  endif()
  set(programs Plugin.dll)
  if(PLUGIN_${arch}_PROGRAMS)
    list(APPEND programs plugin-pass.exe)
  endif()
  foreach(program IN LISTS programs)
    execute_process(COMMAND osslsigncode verify -CAfile ${WORK_DIR}/cert.pem -in ${top}/${arch}/bin/${program}
                    OUTPUT_VARIABLE log ERROR_VARIABLE log RESULT_VARIABLE unverified)
    if(unverified)
      message(FATAL_ERROR "the zip's ${arch}/bin/${program} is not signed by the given certificate:\n${log}")
    endif()
  endforeach()
  execute_process(COMMAND ${SOURCE_DIR}/tests/pe/version_strings.py ${top}/${arch}/bin/Plugin.dll
                          "CompanyName=${company}" "LegalCopyright=${copyright}"
                  OUTPUT_VARIABLE log ERROR_VARIABLE log RESULT_VARIABLE wrong)
  if(wrong EQUAL 77)
    message(FATAL_ERROR "${log}")
  elseif(wrong)
    message(FATAL_ERROR "the zip's ${arch}/bin/Plugin.dll does not carry the names it was built with:\n${log}")
  endif()
endforeach()
message(STATUS "the zip's programs are signed, and every DLL names the given company and copyright")

# A new key for the existing first build, as a user changes keys. key_followed(<id> <what>) fails
# unless every program differs from the copy kept before the change, and the tool, every
# Plugin.keyid, every DLL's KeyId and docs/key.md's command on the key file give <id>, and the
# key's digits are on no command line of the build; then keeps the programs for the next change.
set(build ${WORK_DIR}/first-build)
set(key_file ${WORK_DIR}/new.key)
set(built_programs plugin-pass)
foreach(arch IN LISTS PLUGIN_ARCHITECTURES)
  list(APPEND built_programs ${arch}/Plugin.dll)
  if(PLUGIN_${arch}_PROGRAMS)
    list(APPEND built_programs ${arch}/plugin-pass.exe)
  endif()
endforeach()
function(keep_programs)
  foreach(program IN LISTS built_programs)
    string(REPLACE "/" "-" saved ${program})
    file(COPY_FILE ${build}/${program} ${WORK_DIR}/old-${saved})
  endforeach()
endfunction()
function(key_followed id what)
  foreach(program IN LISTS built_programs)
    string(REPLACE "/" "-" saved ${program})
    execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${build}/${program} ${WORK_DIR}/old-${saved}
                    RESULT_VARIABLE differ)
    if(NOT differ)
      message(FATAL_ERROR "${program} is unchanged after ${what}")
    endif()
  endforeach()
  execute_process(COMMAND ${build}/plugin-pass --key-id OUTPUT_VARIABLE tool_id OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT tool_id STREQUAL id)
    message(FATAL_ERROR "plugin-pass --key-id gives '${tool_id}' after ${what}, not ${id}")
  endif()
  foreach(folder IN LISTS PLUGIN_ARCHITECTURES)
    file(READ ${build}/${folder}/Plugin.keyid written)
    if(NOT written STREQUAL "${id}\n")
      message(FATAL_ERROR "${folder}/Plugin.keyid holds '${written}' after ${what}, not ${id}")
    endif()
    execute_process(COMMAND ${SOURCE_DIR}/tests/pe/version_strings.py ${build}/${folder}/Plugin.dll "KeyId=${id}"
                    OUTPUT_VARIABLE log ERROR_VARIABLE log RESULT_VARIABLE wrong)
    if(wrong)
      message(FATAL_ERROR "${folder}/Plugin.dll does not carry the key id ${id} after ${what}:\n${log}")
    endif()
  endforeach()
  execute_process(COMMAND ${SOURCE_DIR}/tests/hosts/key_id_test.sh ${SOURCE_DIR} ${key_file} ${id} ${WORK_DIR}/key-id
                  OUTPUT_VARIABLE log ERROR_VARIABLE log RESULT_VARIABLE wrong)
  if(wrong)
    message(FATAL_ERROR "the build's key id after ${what} is not docs/key.md's for the key file:\n${log}")
  endif()
  file(STRINGS ${key_file} digits LIMIT_COUNT 1)
  string(STRIP "${digits}" digits)
  string(TOLOWER "${digits}" lower)
  file(GLOB_RECURSE command_files ${build}/*build.ninja ${build}/*rules.ninja ${build}/*Makefile ${build}/*.make)
  foreach(command_file IN LISTS command_files)
    file(STRINGS ${command_file} shown REGEX "${digits}|${lower}")
    if(shown)
      message(FATAL_ERROR "${command_file} puts the key on a command line")
    endif()
  endforeach()
  keep_programs()
endfunction()

execute_process(COMMAND ${CMAKE_COMMAND} --build ${build} --target plugin-pass OUTPUT_QUIET RESULT_VARIABLE built)
if(built)
  message(FATAL_ERROR "building plugin-pass in ${build} failed")
endif()
keep_programs()
# Another key file, in upper case with CRLF as a Windows editor may write it, built as
# scripts/install.sh builds; the zip comes after the checks.
file(WRITE ${key_file} "00112233445566778899AABBCCDDEEFF\r\n")
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${build} -DPASS_KEY_FILE=${key_file}
                WORKING_DIRECTORY ${WORK_DIR}
                OUTPUT_VARIABLE log ERROR_VARIABLE log RESULT_VARIABLE configured)
if(NOT configured)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${build}
                  OUTPUT_VARIABLE build_log ERROR_VARIABLE build_log RESULT_VARIABLE built)
  string(APPEND log "${build_log}")
endif()
if(configured OR built)
  message(FATAL_ERROR "building ${build} again with another key failed:\n${log}")
endif()
if(NOT log MATCHES "key id: ([0-9a-f]+)")
  message(FATAL_ERROR "configuring with another key printed no key id:\n${log}")
endif()
set(new_id ${CMAKE_MATCH_1})
if(new_id STREQUAL KEY_ID)
  message(FATAL_ERROR "another key gave the old key id ${KEY_ID}")
endif()
key_followed(${new_id} "configuring with another key file")
execute_process(COMMAND ${CMAKE_COMMAND} --build ${build} --target release_zip
                OUTPUT_VARIABLE log ERROR_VARIABLE log RESULT_VARIABLE built)
if(built)
  message(FATAL_ERROR "the release zip with another key failed:\n${log}")
endif()
set(unpacked ${WORK_DIR}/unpacked-new-key)
file(MAKE_DIRECTORY ${unpacked})
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${build}/${ZIP_NAME}.zip WORKING_DIRECTORY ${unpacked})
file(READ ${unpacked}/${ZIP_NAME}/KEYID zip_id)
if(NOT zip_id STREQUAL "${new_id}\n")
  message(FATAL_ERROR "the zip's KEYID holds '${zip_id}' after building with key id ${new_id}")
endif()
file(GLOB arch_files ${unpacked}/${ZIP_NAME}/lib/cmake/Plugin/PluginArch-*.cmake)
foreach(arch_file IN LISTS arch_files)
  file(STRINGS ${arch_file} key_id_line REGEX "set\\(Plugin_KEY_ID ")
  if(NOT key_id_line MATCHES "\"${new_id}\"")
    message(FATAL_ERROR "${arch_file} sets '${key_id_line}' after building with key id ${new_id}")
  endif()
endforeach()

# The same key file changed in place: the next build, with no configure asked for, follows it.
file(WRITE ${key_file} "ffeeddccbbaa99887766554433221100\n")
execute_process(COMMAND ${CMAKE_COMMAND} --build ${build} OUTPUT_VARIABLE log ERROR_VARIABLE log RESULT_VARIABLE built)
if(built OR NOT log MATCHES "key id: ([0-9a-f]+)")
  message(FATAL_ERROR "building ${build} after its key file changed failed or printed no key id:\n${log}")
endif()
if(CMAKE_MATCH_1 STREQUAL new_id)
  message(FATAL_ERROR "the key file changed in place, and the key id stayed ${new_id}")
endif()
key_followed(${CMAKE_MATCH_1} "changing the key file in place")
message(STATUS "with another key file, or the same file changed, every DLL, tool and key id follows the key")
file(REMOVE_RECURSE ${WORK_DIR})
