# The ARM64 host that the arm64 Wine test runs (arm64_host.c), built by the ARM64 sub-build beside
# the test-key Plugin.dll it links against. It has no C runtime, so the import libraries of the
# system DLLs it calls are made here from .def files, and it brings the library's own memcpy and
# memset for what the compiler emits.
set(libraries "")
foreach(name kernel32 ntdll)
  set(library ${CMAKE_CURRENT_BINARY_DIR}/arm64_host_lib${name}.a)
  add_custom_command(OUTPUT ${library}
      COMMAND ${PLUGIN_LLVM_DLLTOOL} -m ${PLUGIN_ARCH_DLLTOOL_MACHINE} -d ${CMAKE_CURRENT_LIST_DIR}/arm64_${name}.def
              -l ${library}
      DEPENDS ${CMAKE_CURRENT_LIST_DIR}/arm64_${name}.def)
  list(APPEND libraries ${library})
endforeach()
add_executable(arm64_host ${CMAKE_CURRENT_LIST_DIR}/arm64_host.c ${PROJECT_SOURCE_DIR}/src/buffer/freestanding_win32.cpp
               ${libraries})
target_include_directories(arm64_host PRIVATE ${PROJECT_SOURCE_DIR}/include ${CMAKE_CURRENT_LIST_DIR}/../common
                           ${CMAKE_CURRENT_LIST_DIR}/../hosts ${PROJECT_SOURCE_DIR}/support)
target_compile_options(arm64_host PRIVATE -O2 -Wall -Wextra -fno-stack-protector)
target_link_options(arm64_host PRIVATE -nostdlib -Wl,--entry,HostEntry)
target_link_libraries(arm64_host PRIVATE PluginTestKey ${libraries})
set_target_properties(arm64_host PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/test-key)
