# What the tests run on the Windows side, built by each Windows sub-build: Plugin.dll again under the
# RFC 6229 key (with the assembly loops, and with the portable C++ loops), the deliberately faulty
# stand-ins for the emulator harness, and the host programs the Wine tests run.
include(${PROJECT_SOURCE_DIR}/support/windows_program.cmake)

add_plugin_dll(PluginTestKey "${PLUGIN_TEST_KEY}" PLUGIN_TEST_KEY ${PROJECT_BINARY_DIR}/test-key
               TEST_ONLY "RFC 6229 test key")
add_plugin_dll(PluginPortableRc4 "${PLUGIN_TEST_KEY}" PLUGIN_TEST_KEY ${PROJECT_BINARY_DIR}/portable-rc4
               PORTABLE_RC4 TEST_ONLY "RFC 6229 test key, portable RC4 loops")

add_subdirectory(emulator/faulty)  # DLLs, built for every architecture

if(PLUGIN_ARCH STREQUAL "arm64")
  include(wine/arm64_host.cmake)  # no C runtime: a host that needs none
endif()
if(NOT PLUGIN_ARCH_PROGRAMS)
  return()
endif()

# The Windows host that the Wine tests run.
add_windows_program(host_test wine/host_test.cpp)
target_include_directories(host_test PRIVATE common)
target_link_libraries(host_test PRIVATE version)
target_compile_definitions(host_test PRIVATE PLUGIN_VERSION_MAJOR=${PROJECT_VERSION_MAJOR}
    PLUGIN_VERSION_MINOR=${PROJECT_VERSION_MINOR} PLUGIN_VERSION_PATCH=${PROJECT_VERSION_PATCH}
    PLUGIN_VERSION_TWEAK=${PROJECT_VERSION_TWEAK} PLUGIN_VERSION="${PROJECT_VERSION}" PLUGIN_KEY_ID="${PASS_KEY_ID}")

# Runs the DLL out of memory one request at a time (wine/failing_heap.sh).
add_windows_program(failing_heap_host wine/failing_heap_host.cpp)
target_include_directories(failing_heap_host PRIVATE common)

# Runs the DLL on several threads at once, every result checked (wine/threads_host.cpp).
add_windows_program(threads_host wine/threads_host.cpp)
target_include_directories(threads_host PRIVATE common ${PROJECT_SOURCE_DIR}/src)
target_compile_definitions(threads_host PRIVATE PLUGIN_KEYSTREAM_PREFIX=${PLUGIN_KEYSTREAM_PREFIX})

# Asks WinVerifyTrust about signed copies of the DLL, for the signing test (pe/signing_test.sh).
add_executable(verify_trust pe/verify_trust.c)
target_include_directories(verify_trust PRIVATE common)
target_compile_options(verify_trust PRIVATE -O2 -Wall -Wextra)
target_link_libraries(verify_trust PRIVATE wintrust crypt32)
set_target_properties(verify_trust PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})

if(PLUGIN_ARCH STREQUAL "x64")
  # Traces Pass of the x64 DLL for its registers and unwind data (wine/frames_host.cpp), and the
  # deliberately faulty stand-ins it must catch.
  add_windows_program(frames_host wine/frames_host.cpp wine/frame_tracer.cpp wine/nonvolatile_call.cpp)
  target_include_directories(frames_host PRIVATE common wine ${PROJECT_SOURCE_DIR}/src)
  target_compile_definitions(frames_host PRIVATE PLUGIN_KEYSTREAM_PREFIX=${PLUGIN_KEYSTREAM_PREFIX})
  add_library(FaultyFrames SHARED wine/faulty_frames_x64.S)
  target_link_options(FaultyFrames PRIVATE -nostdlib -s -Wl,--entry,FaultyFramesEntry)
  set_target_properties(FaultyFrames PROPERTIES PREFIX "" RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/faulty)
endif()
