# Configuring with a malformed key must stop with a message that names the setting and does not
# repeat the value given; a key file with a trailing newline (as `openssl rand -hex 16 >` writes) and
# a missing key file are told apart. A well-formed key reaches the built key whatever the case of its
# digits, and gives one key id in either case; the key file wins over PASS_KEY; and with neither,
# the build has docs/key.md's default key and key id. A keystream prefix that is no multiple of 256
# is refused too.
#   cmake -DSOURCE_DIR=... -DWORK_DIR=... -DGENERATOR=... -P bad_key_setting.cmake

# configure(<result-variable> <cache settings>...): configures a native build of the tool alone (no
# Windows sub-builds, no tests) and sets <result-variable> to "ok", or to the error output, and
# KEY_ID to the key id the configure printed.
function(configure result)
  file(REMOVE_RECURSE ${WORK_DIR}/build)
  execute_process(
      COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/build -G ${GENERATOR} ${ARGN}
              -DPLUGIN_WINDOWS=OFF -DPLUGIN_TESTS=OFF
      RESULT_VARIABLE failed OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(failed)
    set(${result} "${err}" PARENT_SCOPE)
  else()
    set(${result} ok PARENT_SCOPE)
  endif()
  set(KEY_ID "" PARENT_SCOPE)
  if(out MATCHES "key id: ([0-9a-f]+)")
    set(KEY_ID ${CMAKE_MATCH_1} PARENT_SCOPE)
  endif()
endfunction()

set(key_file ${WORK_DIR}/key.hex)
foreach(bad "0102" "zz02030405060708090a0b0c0d0e0f10" "0102030405060708090a0b0c0d0e0f1011")
  file(WRITE ${key_file} "${bad}\n")
  foreach(setting PASS_KEY_FILE PASS_KEY)
    if(setting STREQUAL "PASS_KEY_FILE")
      configure(result -DPASS_KEY_FILE=${key_file})
    else()
      configure(result -DPASS_KEY=${bad})
    endif()
    if(result STREQUAL "ok")
      message(FATAL_ERROR "${setting} holding ${bad} was accepted")
    endif()
    if(NOT result MATCHES "${setting} must be exactly 32 hex digits")
      message(FATAL_ERROR "no message naming ${setting} for a malformed key:\n${result}")
    endif()
    if(result MATCHES "${bad}")
      message(FATAL_ERROR "the message repeats the key given in ${setting}")
    endif()
  endforeach()
endforeach()

configure(result -DPASS_KEY_FILE=${WORK_DIR}/no-such-file)
if(NOT result MATCHES "PASS_KEY_FILE names no readable file")
  message(FATAL_ERROR "a missing key file was not reported as such:\n${result}")
endif()

file(WRITE ${key_file} "  00112233445566778899AABBCCDDEEFF\n")
configure(result -DPASS_KEY_FILE=${key_file})
if(NOT result STREQUAL "ok")
  message(FATAL_ERROR "a well-formed key file was refused:\n${result}")
endif()
file(STRINGS ${WORK_DIR}/build/generated/pass_key.cpp bytes REGEX "0x00, 0x11, 0x22")
if(NOT bytes MATCHES "0xee, 0xff")
  message(FATAL_ERROR "the key file's digits did not reach the built key")
endif()
set(upper_case_id "${KEY_ID}")
configure(result -DPASS_KEY=00112233445566778899aabbccddeeff)
if(NOT upper_case_id OR NOT KEY_ID STREQUAL upper_case_id)
  message(FATAL_ERROR "one key, two key ids: '${upper_case_id}' in upper case, '${KEY_ID}' in lower case")
endif()

configure(result -DPASS_KEY_FILE=${key_file} -DPASS_KEY=0102030405060708090a0b0c0d0e0f10)
if(NOT KEY_ID STREQUAL upper_case_id)
  message(FATAL_ERROR "with both set, the key id is ${KEY_ID}, not the key file's ${upper_case_id}")
endif()

file(READ ${SOURCE_DIR}/docs/key.md page)
string(REGEX REPLACE "[ \n]+" " " page "${page}")
if(NOT page MATCHES "The default, `([0-9a-f]+)`, is \\*\\*public")
  message(FATAL_ERROR "docs/key.md names no default key")
endif()
set(page_default ${CMAKE_MATCH_1})
if(NOT page MATCHES "`${page_default}`, the hashed text is `[^`]*` and the key id `([0-9a-f]+)`")
  message(FATAL_ERROR "docs/key.md gives no key id for its default key")
endif()
set(page_default_id ${CMAKE_MATCH_1})
configure(result)
file(STRINGS ${WORK_DIR}/build/generated/pass_key.cpp bytes REGEX "kPassKeyBytes.*=")
string(REGEX REPLACE "[^{]*{(.*)}.*" "\\1" bytes "${bytes}")
string(REGEX REPLACE "0x|, " "" bytes "${bytes}")
if(NOT bytes STREQUAL page_default OR NOT KEY_ID STREQUAL page_default_id)
  message(FATAL_ERROR "with no key given the build has key ${bytes}, id ${KEY_ID}; docs/key.md says ${page_default}, id "
                      "${page_default_id}")
endif()

# The keystream prefix: a multiple of 256 from 0 to 1 MiB, or the configure stops and names the
# setting; the default is performance.md's 64 KiB, and 0 reaches the built prefix.
foreach(bad 100 -256 64k 1048832)
  configure(result -DPLUGIN_KEYSTREAM_PREFIX=${bad})
  if(NOT result MATCHES "PLUGIN_KEYSTREAM_PREFIX must be a multiple of 256 from 0 to 1048576")
    message(FATAL_ERROR "PLUGIN_KEYSTREAM_PREFIX=${bad} was not refused with its message:\n${result}")
  endif()
endforeach()
foreach(prefix "" 0 1048576)
  if(prefix STREQUAL "")
    configure(result)
    set(expected 65536)
  else()
    configure(result -DPLUGIN_KEYSTREAM_PREFIX=${prefix})
    set(expected ${prefix})
  endif()
  file(STRINGS ${WORK_DIR}/build/generated/pass_key.cpp length REGEX "kPrefixLength = ")
  if(NOT result STREQUAL "ok" OR NOT length MATCHES "= ${expected}[^0-9]")
    message(FATAL_ERROR "PLUGIN_KEYSTREAM_PREFIX '${prefix}' gave '${length}', not ${expected}:\n${result}")
  endif()
endforeach()

file(REMOVE_RECURSE ${WORK_DIR})
message(STATUS "malformed keys and keystream prefixes are refused, by file and by value")
