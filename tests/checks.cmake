# The same native core built twice more with clang, as sub-builds: under AddressSanitizer with
# UndefinedBehaviorSanitizer (which also builds the libFuzzer target), and under ThreadSanitizer.
# Their tests run from this build's CTest, as do valgrind's memcheck over the unit tests.
# Included by tests/CMakeLists.txt when PLUGIN_CHECKS is on.
find_program(PLUGIN_CLANGXX clang++)
if(NOT PLUGIN_CLANGXX)
  message(FATAL_ERROR "clang++ not found: run scripts/install.sh, or configure with -DPLUGIN_CHECKS=OFF")
endif()
find_program(PLUGIN_CLANG clang REQUIRED)

include(ExternalProject)
foreach(kind asan tsan)
  if(kind STREQUAL "asan")
    set(sanitizers address,undefined)
  else()
    set(sanitizers thread)
  endif()
  ExternalProject_Add(plugin_${kind}
      SOURCE_DIR ${PROJECT_SOURCE_DIR}
      BINARY_DIR ${PROJECT_BINARY_DIR}/${kind}
      CMAKE_ARGS
          -DCMAKE_C_COMPILER=${PLUGIN_CLANG}
          -DCMAKE_CXX_COMPILER=${PLUGIN_CLANGXX}
          -DCMAKE_BUILD_TYPE=RelWithDebInfo
          -DPLUGIN_SANITIZE=${sanitizers}
          -DPLUGIN_WINDOWS=OFF
          -DPLUGIN_CHECKS=OFF
          -DPASS_KEY_FILE=${PLUGIN_PASS_KEY_FILE}
          -DPLUGIN_KEYSTREAM_PREFIX=${PLUGIN_KEYSTREAM_PREFIX}
          -DPLUGIN_WERROR=${PLUGIN_WERROR}
      INSTALL_COMMAND ""
      BUILD_ALWAYS ON
      USES_TERMINAL_BUILD ON)
endforeach()

add_test(NAME SanitizedNativeTests
         COMMAND ${CMAKE_CTEST_COMMAND} --test-dir ${PROJECT_BINARY_DIR}/asan --output-on-failure -E Rc4Fuzz)
add_test(NAME FuzzRc4AgainstOpenSsl
         COMMAND ${CMAKE_CTEST_COMMAND} --test-dir ${PROJECT_BINARY_DIR}/asan --output-on-failure -V -R Rc4Fuzz)
add_test(NAME ThreadSanitizedConcurrency
         COMMAND ${PROJECT_BINARY_DIR}/tsan/tests/unit/unit_tests --gtest_filter=Concurrency*:PassTest*:Rc4*)
set_tests_properties(SanitizedNativeTests FuzzRc4AgainstOpenSsl ThreadSanitizedConcurrency PROPERTIES TIMEOUT 900)

find_program(PLUGIN_VALGRIND valgrind)
if(PLUGIN_VALGRIND)
  # Death tests end their own processes on purpose; the soak is too slow under memcheck.
  add_test(NAME UnitTestsUnderValgrind
           COMMAND ${PLUGIN_VALGRIND} --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=all
                   --show-leak-kinds=definite,indirect,possible $<TARGET_FILE:unit_tests>
                   --gtest_filter=-*DeathTest*:Soak*)
  set_tests_properties(UnitTestsUnderValgrind PROPERTIES TIMEOUT 900)
endif()
