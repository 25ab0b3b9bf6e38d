# Builds Plugin.dll twice from the same sources and key, in two differently named folders, and
# fails unless the two files are byte-identical.
#   cmake -DSOURCE_DIR=... -DWORK_DIR=... -DPASS_KEY=... [-DTOOLCHAIN=x86_64-w64-mingw32] -P reproducible_build.cmake
if(NOT TOOLCHAIN)
  set(TOOLCHAIN i686-w64-mingw32)
endif()
foreach(folder first-build another/second-build)
  set(dir ${WORK_DIR}/${folder})
  file(REMOVE_RECURSE ${dir})
  execute_process(
      COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${dir} -G Ninja
              -DCMAKE_TOOLCHAIN_FILE=${SOURCE_DIR}/cmake/${TOOLCHAIN}.cmake -DPASS_KEY=${PASS_KEY}
      OUTPUT_QUIET RESULT_VARIABLE configured)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${dir} --target Plugin OUTPUT_QUIET RESULT_VARIABLE built)
  if(configured OR built)
    message(FATAL_ERROR "building in ${dir} failed")
  endif()
endforeach()
execute_process(
    COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK_DIR}/first-build/Plugin.dll
            ${WORK_DIR}/another/second-build/Plugin.dll
    RESULT_VARIABLE differ)
if(differ)
  message(FATAL_ERROR "two builds of Plugin.dll from the same sources differ")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
message(STATUS "two builds of Plugin.dll are byte-identical")
