# The key built into the library: 32 hex digits (16 bytes), from one of two cache settings.
#
#   PASS_KEY_FILE  a file holding the 32 hex digits (surrounding white space ignored), read each time
#                  CMake configures. The recommended way: the key never appears on a command line,
#                  where every local user could read it (ps), and the file is the copy to keep.
#   PASS_KEY       the digits themselves. Used when PASS_KEY_FILE is not set.
#
# The PASS_KEY default below is public: anyone with the source knows it.
set(PASS_KEY "3a9f1c7e52d04b86a1e7c0f39b2d6458" CACHE STRING
    "RC4 key built into Plugin.dll and plugin-pass: exactly 32 hex digits (PASS_KEY_FILE takes precedence)")
set(PASS_KEY_FILE "" CACHE FILEPATH "A file holding the 32 hex digits of the key, read at configure time")

if(PASS_KEY_FILE)
  get_filename_component(PASS_KEY_FILE "${PASS_KEY_FILE}" ABSOLUTE)
  if(NOT EXISTS "${PASS_KEY_FILE}" OR IS_DIRECTORY "${PASS_KEY_FILE}")
    message(FATAL_ERROR "PASS_KEY_FILE names no readable file: ${PASS_KEY_FILE}")
  endif()
  file(READ "${PASS_KEY_FILE}" PASS_KEY)   # a normal variable: it hides the cache entry from here on
  string(STRIP "${PASS_KEY}" PASS_KEY)
  set(PASS_KEY_SETTING PASS_KEY_FILE)
  # A changed file must change the build.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${PASS_KEY_FILE}")
else()
  set(PASS_KEY_SETTING PASS_KEY)
endif()

# The first PLUGIN_KEYSTREAM_PREFIX bytes of the key's keystream, and RC4's state after them, are
# computed when the library is built and go into its read-only data: a call XORs them in and runs
# RC4's loops only past them. Every call's keystream starts afresh, so those bytes are the same for
# every call. Each byte costs one byte of every DLL; 0 builds the loops alone. A multiple of 256
# keeps the loops past the prefix on the same paths as a call from the start. docs/performance.md
# has what each length costs and gains.
set(PLUGIN_KEYSTREAM_PREFIX 65536 CACHE STRING
    "Bytes of keystream made when the library is built (a multiple of 256, at most 1048576; 0: none)")
set(plugin_prefix_remainder 1)
if(PLUGIN_KEYSTREAM_PREFIX MATCHES "^[0-9]+$" AND PLUGIN_KEYSTREAM_PREFIX LESS_EQUAL 1048576)
  math(EXPR plugin_prefix_remainder "${PLUGIN_KEYSTREAM_PREFIX} % 256")
endif()
if(NOT plugin_prefix_remainder EQUAL 0)
  message(FATAL_ERROR "PLUGIN_KEYSTREAM_PREFIX must be a multiple of 256 from 0 to 1048576, not "
                      "'${PLUGIN_KEYSTREAM_PREFIX}'")
endif()

# Checks `hex` and writes a source file defining PassKey with its bytes to `output`. `idVariable`
# receives the key's id: the first 16 hex digits of SHA-256 over a fixed label and the key. The id
# tells builds apart so that a tool and a DLL can be matched; it keeps nothing secret, since the
# key itself lies in the built files' read-only data.
function(plugin_pass_key_source hex setting output idVariable)
  string(LENGTH "${hex}" digits)
  if(NOT hex MATCHES "^[0-9A-Fa-f]+$" OR NOT digits EQUAL 32)
    # The value itself is not echoed: printed build logs are often shared.
    message(FATAL_ERROR "${setting} must be exactly 32 hex digits (0-9, a-f) for 16 bytes; the value given has "
                        "${digits} characters")
  endif()
  string(TOLOWER "${hex}" hex)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1, " PASS_KEY_BYTES "${hex}")
  string(REGEX REPLACE ", $" "" PASS_KEY_BYTES "${PASS_KEY_BYTES}")
  configure_file(${PROJECT_SOURCE_DIR}/src/cipher/pass_key.cpp.in ${output} @ONLY)
  # The compilers' limits on a constant expression's work, raised to the prefix's few dozen
  # operations a byte.
  math(EXPR steps "64 * ${PLUGIN_KEYSTREAM_PREFIX} + 33554432")
  set(limits "$<$<CXX_COMPILER_ID:GNU>:-fconstexpr-loop-limit=${steps};-fconstexpr-ops-limit=${steps}>"
             "$<$<CXX_COMPILER_ID:Clang>:-fconstexpr-steps=${steps}>")
  set_source_files_properties(${output} PROPERTIES COMPILE_OPTIONS "${limits}")
  string(SHA256 digest "plugin-pass key id\n${hex}")
  string(SUBSTRING "${digest}" 0 16 id)
  set(${idVariable} "${id}" PARENT_SCOPE)
endfunction()

# Writes the key to `path`, readable by its owner only: the sub-builds and the tests that configure
# builds of their own take it from there as PASS_KEY_FILE, never from a command line. The file is
# rewritten only when the key changes, so the sub-builds reconfigure only then.
function(plugin_write_pass_key_file path)
  file(CONFIGURE OUTPUT "${path}" CONTENT "${PASS_KEY}\n")
  file(CHMOD "${path}" PERMISSIONS OWNER_READ OWNER_WRITE)
endfunction()
