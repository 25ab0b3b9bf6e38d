# add_windows_program(name source...): a Windows test or benchmark program, standalone like the DLL
# it loads (no runtime DLLs to carry into a Wine prefix), written beside the DLL.
function(add_windows_program name)
  add_executable(${name} ${ARGN})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR}/support)
  target_compile_options(${name} PRIVATE -O2 -Wall -Wextra)
  target_link_options(${name} PRIVATE -static -static-libgcc -static-libstdc++)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})
endfunction()
