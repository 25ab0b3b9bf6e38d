# The library's sources, shared by every build. The platform files (platform_win32 or
# platform_portable, and on Windows the DLL's own entry point) and RC4's loops (PLUGIN_RC4_SOURCES)
# are added by each build.
set(PLUGIN_CORE_SOURCES
    ${PROJECT_SOURCE_DIR}/src/buffer/byte_buffer.cpp
    ${PROJECT_SOURCE_DIR}/src/buffer/memory.cpp
    ${PROJECT_SOURCE_DIR}/src/cipher/rc4.cpp
    ${PROJECT_SOURCE_DIR}/src/export/pass.cpp)

# Rc4Crypt under keys other than the built-in one: the native library, the tool and the tests have
# it; the DLLs leave it out, since Pass passes only the built-in key, whose schedule was made when
# the library was built. Each build adds the key schedule of its loops (PLUGIN_RC4_SCHEDULE_SOURCES).
set(PLUGIN_ANY_KEY_SOURCES ${PROJECT_SOURCE_DIR}/src/cipher/rc4_any_key.cpp)

# RC4's loops: one implementation per build. The 32-bit x86 builds take the hand-written assembly
# for the keystream and the schedule (in a section of its own, which the DLL's link drops); x86-64
# builds (the native one, the 64-bit DLL) the keystream loop in assembly and the portable schedule;
# any other target the portable C++. Each set has its XOR of the keystream made at build time:
# SSE2 on x86 and x86-64, NEON on ARM64, else portable C++.
set(PLUGIN_RC4_PORTABLE_SOURCES
    ${PROJECT_SOURCE_DIR}/src/cipher/rc4_portable.cpp
    ${PROJECT_SOURCE_DIR}/src/cipher/rc4_xor_portable.cpp)
set(PLUGIN_RC4_PORTABLE_SCHEDULE_SOURCES ${PROJECT_SOURCE_DIR}/src/cipher/rc4_portable_schedule.cpp)
set(PLUGIN_RC4_X86_SOURCES
    ${PROJECT_SOURCE_DIR}/src/cipher/rc4_x86_glue.cpp
    ${PROJECT_SOURCE_DIR}/src/cipher/rc4_x86.S
    ${PROJECT_SOURCE_DIR}/src/cipher/rc4_xor_sse2.cpp)
set(PLUGIN_RC4_X64_SOURCES
    ${PROJECT_SOURCE_DIR}/src/cipher/rc4_x64_glue.cpp
    ${PROJECT_SOURCE_DIR}/src/cipher/rc4_x64.S
    ${PROJECT_SOURCE_DIR}/src/cipher/rc4_xor_sse2.cpp)
set(PLUGIN_RC4_ARM64_SOURCES
    ${PROJECT_SOURCE_DIR}/src/cipher/rc4_portable.cpp
    ${PROJECT_SOURCE_DIR}/src/cipher/rc4_xor_neon.cpp)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(i.86|x86)$")
  set(PLUGIN_RC4_SOURCES ${PLUGIN_RC4_X86_SOURCES})
  set(PLUGIN_RC4_SCHEDULE_SOURCES)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set(PLUGIN_RC4_SOURCES ${PLUGIN_RC4_X64_SOURCES})
  set(PLUGIN_RC4_SCHEDULE_SOURCES ${PLUGIN_RC4_PORTABLE_SCHEDULE_SOURCES})
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(ARM64|aarch64|arm64)$")
  set(PLUGIN_RC4_SOURCES ${PLUGIN_RC4_ARM64_SOURCES})
  set(PLUGIN_RC4_SCHEDULE_SOURCES ${PLUGIN_RC4_PORTABLE_SCHEDULE_SOURCES})
else()
  set(PLUGIN_RC4_SOURCES ${PLUGIN_RC4_PORTABLE_SOURCES})
  set(PLUGIN_RC4_SCHEDULE_SOURCES ${PLUGIN_RC4_PORTABLE_SCHEDULE_SOURCES})
endif()
