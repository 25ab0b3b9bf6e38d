# Configuring with a malformed PASS_KEY must stop with a message that names PASS_KEY and does not
# repeat the value given.
#   cmake -DSOURCE_DIR=... -DWORK_DIR=... -P bad_key_setting.cmake
foreach(bad "0102" "zz02030405060708090a0b0c0d0e0f10" "0102030405060708090a0b0c0d0e0f1011")
  file(REMOVE_RECURSE ${WORK_DIR})
  execute_process(
      COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR} -DPASS_KEY=${bad} -DPLUGIN_WIN32=OFF
              -DPLUGIN_CHECKS=OFF
      RESULT_VARIABLE failed OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT failed)
    message(FATAL_ERROR "PASS_KEY=${bad} was accepted")
  endif()
  if(NOT err MATCHES "PASS_KEY must be exactly 32 hex digits")
    message(FATAL_ERROR "no message naming PASS_KEY for a malformed key:\n${err}")
  endif()
  if(err MATCHES "${bad}")
    message(FATAL_ERROR "the message repeats the key given")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK_DIR})
message(STATUS "malformed keys are refused")
