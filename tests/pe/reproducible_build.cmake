# Makes the signed release zip twice, as a release is made (`cmake --build <build> --target
# release_zip` of the native build, every architecture), from the same sources, key, signing certificate
# and version-resource names, in two differently named folders, and fails unless the DLLs of each
# architecture and the two zips are byte-identical. Then checks what only such a build shows: every
# program in the zip is signed by the given certificate, and every DLL carries the given CompanyName
# and LegalCopyright (with a quote and a non-ASCII sign, which the resource compiler must keep).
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
foreach(folder first-build another/second-build)
  set(dir ${WORK_DIR}/${folder})
  execute_process(
      COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${dir} -G ${GENERATOR} -DPASS_KEY_FILE=${PASS_KEY_FILE}
              ${product_only_settings}
              -DPLUGIN_SIGNING_CERT=cert.pem -DPLUGIN_SIGNING_KEY=protected-key.pem
              -DPLUGIN_SIGNING_PASSWORD_FILE=password
              -DPLUGIN_COMPANY_NAME=${company} -DPLUGIN_LEGAL_COPYRIGHT=${copyright}
      WORKING_DIRECTORY ${WORK_DIR}
      OUTPUT_VARIABLE log ERROR_VARIABLE log RESULT_VARIABLE configured)
  if(log MATCHES "Found (GTest|OpenSSL)|pefile|clang")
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
  list(APPEND compared ${arch}/Plugin.dll)
endforeach()
foreach(file IN LISTS compared)
  execute_process(
      COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK_DIR}/first-build/${file} ${WORK_DIR}/another/second-build/${file}
      RESULT_VARIABLE differ)
  if(differ)
    message(FATAL_ERROR "two builds of ${file} from the same sources differ")
  endif()
endforeach()
message(STATUS "two builds of every DLL and of ${ZIP_NAME}.zip are byte-identical")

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
foreach(arch IN LISTS PLUGIN_ARCHITECTURES)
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
file(REMOVE_RECURSE ${WORK_DIR})
