# The library's sources, shared by every build. The platform files (heap_win32 or heap_portable, and
# on Windows the DLL's own entry point) are added by each build.
set(PLUGIN_CORE_SOURCES
    ${PROJECT_SOURCE_DIR}/src/buffer/byte_buffer.cpp
    ${PROJECT_SOURCE_DIR}/src/buffer/memory.cpp
    ${PROJECT_SOURCE_DIR}/src/cipher/rc4.cpp
    ${PROJECT_SOURCE_DIR}/src/export/pass.cpp)
set(PLUGIN_RC4_I386_SOURCE ${PROJECT_SOURCE_DIR}/src/cipher/rc4_i386.S)
