# Builds Plugin.dll and the signed release zip twice from the same sources, key and signing
# certificate, in two differently named folders, and fails unless the two DLLs and the two zips are
# byte-identical. Then checks what the zip holds: the installed tree, KEYID, SHA256SUMS that match,
# README.txt, no test build, and programs whose signatures osslsigncode verifies.
# One width per run: 32-bit by default, x64 with -DTOOLCHAIN=x86_64-w64-mingw32.
#   cmake -DSOURCE_DIR=... -DWORK_DIR=... -DPASS_KEY_FILE=... -DKEY_ID=... -DGENERATOR=... [-DTOOLCHAIN=...]
#         -P reproducible_build.cmake
# The key comes by file so that it never shows on a command line.
if(NOT TOOLCHAIN)
  set(TOOLCHAIN i686-w64-mingw32)
endif()
if(TOOLCHAIN MATCHES "^x86_64")
  set(arch x64)
else()
  set(arch x86)
endif()
set(zip_name Plugin-1.0.0-${arch})
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
# A throw-away code-signing certificate; the key goes with the work folder at the end.
execute_process(COMMAND ${SOURCE_DIR}/tests/pe/make_test_certificate.sh ${WORK_DIR} RESULT_VARIABLE made)
if(made)
  message(FATAL_ERROR "openssl could not make a test certificate")
endif()
foreach(folder first-build another/second-build)
  set(dir ${WORK_DIR}/${folder})
  execute_process(
      COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${dir} -G ${GENERATOR}
              -DCMAKE_TOOLCHAIN_FILE=${SOURCE_DIR}/cmake/${TOOLCHAIN}.cmake -DPASS_KEY_FILE=${PASS_KEY_FILE}
              -DPLUGIN_SIGNING_CERT=${WORK_DIR}/cert.pem -DPLUGIN_SIGNING_KEY=${WORK_DIR}/key.pem
      OUTPUT_VARIABLE log ERROR_VARIABLE log RESULT_VARIABLE configured)
  if(NOT configured)
    execute_process(COMMAND ${CMAKE_COMMAND} --build ${dir} --target package
                    OUTPUT_VARIABLE log ERROR_VARIABLE log RESULT_VARIABLE built)
  endif()
  if(configured OR built)
    message(FATAL_ERROR "building in ${dir} failed:\n${log}")
  endif()
endforeach()
foreach(file Plugin.dll ${zip_name}.zip)
  execute_process(
      COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK_DIR}/first-build/${file} ${WORK_DIR}/another/second-build/${file}
      RESULT_VARIABLE differ)
  if(differ)
    message(FATAL_ERROR "two builds of ${file} from the same sources differ")
  endif()
endforeach()
message(STATUS "two builds of Plugin.dll and of ${zip_name}.zip are byte-identical")

set(unpacked ${WORK_DIR}/unpacked)
file(MAKE_DIRECTORY ${unpacked})
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${WORK_DIR}/first-build/${zip_name}.zip
                WORKING_DIRECTORY ${unpacked} RESULT_VARIABLE unzipped)
if(unzipped)
  message(FATAL_ERROR "the zip cannot be unpacked")
endif()
set(top ${unpacked}/${zip_name})
file(GLOB_RECURSE entries LIST_DIRECTORIES false RELATIVE ${top} ${unpacked}/*)
list(SORT entries)
set(expected KEYID README.txt SHA256SUMS bin/Plugin.dll bin/plugin-pass.exe include/plugin.h lib/Plugin.def
             lib/Plugin.lib lib/cmake/Plugin/PluginArch-${arch}.cmake lib/cmake/Plugin/PluginConfig.cmake
             lib/cmake/Plugin/PluginConfigVersion.cmake lib/libPlugin.dll.a)
if(NOT entries STREQUAL expected)
  message(FATAL_ERROR "the zip holds\n  ${entries}\nnot\n  ${expected}")
endif()
foreach(program Plugin.dll plugin-pass.exe)
  execute_process(COMMAND osslsigncode verify -CAfile ${WORK_DIR}/cert.pem -in ${top}/bin/${program}
                  OUTPUT_VARIABLE log ERROR_VARIABLE log RESULT_VARIABLE unverified)
  if(unverified)
    message(FATAL_ERROR "the zip's ${program} is not signed by the given certificate:\n${log}")
  endif()
endforeach()
file(READ ${top}/KEYID key_id)
if(NOT key_id STREQUAL "${KEY_ID}\n")
  message(FATAL_ERROR "KEYID holds '${key_id}', not the build's key id ${KEY_ID}")
endif()
file(STRINGS ${top}/SHA256SUMS sums)
list(REMOVE_ITEM expected SHA256SUMS)
set(summed "")
foreach(line IN LISTS sums)
  if(NOT line MATCHES "^([0-9a-f]+)  (.+)$")
    message(FATAL_ERROR "SHA256SUMS has a malformed line: ${line}")
  endif()
  file(SHA256 ${top}/${CMAKE_MATCH_2} digest)
  if(NOT digest STREQUAL CMAKE_MATCH_1)
    message(FATAL_ERROR "SHA256SUMS is wrong for ${CMAKE_MATCH_2}")
  endif()
  list(APPEND summed ${CMAKE_MATCH_2})
endforeach()
if(NOT summed STREQUAL expected)
  message(FATAL_ERROR "SHA256SUMS covers\n  ${summed}\nnot\n  ${expected}")
endif()
message(STATUS "the zip holds the installed tree, KEYID, README.txt and SHA256SUMS, which match")
file(REMOVE_RECURSE ${WORK_DIR})
