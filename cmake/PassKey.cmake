# The key built into the library: the PASS_KEY cache setting, 32 hex digits (16 bytes).
#
# The default below is public: anyone with the source knows it. Builds whose data should stay away
# from other users of this source set their own, e.g. -DPASS_KEY=$(openssl rand -hex 16).
set(PASS_KEY "3a9f1c7e52d04b86a1e7c0f39b2d6458" CACHE STRING
    "RC4 key built into Plugin.dll and plugin-pass: exactly 32 hex digits")

# Checks `hex` and writes a source file defining PassKey with its bytes to `output`. `idVariable`
# receives the key's fingerprint: the first 16 hex digits of SHA-256 over a fixed label and the key,
# which tells builds apart without revealing the key.
function(plugin_pass_key_source hex setting output idVariable)
  string(LENGTH "${hex}" digits)
  if(NOT hex MATCHES "^[0-9A-Fa-f]+$" OR NOT digits EQUAL 32)
    # The value itself is not echoed: it is meant to be a secret.
    message(FATAL_ERROR "${setting} must be exactly 32 hex digits (0-9, a-f) for 16 bytes; the value given has "
                        "${digits} characters")
  endif()
  string(TOLOWER "${hex}" hex)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1, " PASS_KEY_BYTES "${hex}")
  string(REGEX REPLACE ", $" "" PASS_KEY_BYTES "${PASS_KEY_BYTES}")
  configure_file(${PROJECT_SOURCE_DIR}/src/cipher/pass_key.cpp.in ${output} @ONLY)
  string(SHA256 digest "plugin-pass key id\n${hex}")
  string(SUBSTRING "${digest}" 0 16 id)
  set(${idVariable} "${id}" PARENT_SCOPE)
endfunction()
