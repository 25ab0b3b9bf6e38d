# PLUGIN_SOURCE_DATE, the time stamped into the release zips and into signatures: SOURCE_DATE_EPOCH
# if set, else the last commit's time, so that two builds of one commit agree to the byte. Run as a
# script, it prints the time (scripts/sign.sh takes it from here):
#   cmake -P cmake/SourceDate.cmake
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(PLUGIN_SOURCE_DATE $ENV{SOURCE_DATE_EPOCH})
else()
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
                    WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR}
                    OUTPUT_VARIABLE PLUGIN_SOURCE_DATE OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
  if(NOT PLUGIN_SOURCE_DATE MATCHES "^[0-9]+$")
    set(PLUGIN_SOURCE_DATE 315532800)  # 1980-01-01, the earliest time a zip can hold
  endif()
endif()
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${PLUGIN_SOURCE_DATE}")
endif()
