# Every architecture of cmake/Architectures.cmake has the entries the tests need of it beyond its
# settings: its files in the kit's list, a row of PE facts, a Wine that runs it (or a stated skip),
# an example build, an emulator CPU layer and its faulty stand-ins. Each is checked where it lives,
# and a made-up architecture must be found missing every one, so the check cannot pass by seeing
# nothing. CONTRIBUTING.md's checklist names these files.
#   cmake -DSOURCE_DIR=<project> -P architecture_entries.cmake
cmake_minimum_required(VERSION 3.20)
include(${SOURCE_DIR}/cmake/Architectures.cmake)
set(tests ${SOURCE_DIR}/tests)
file(STRINGS ${tests}/hosts/kit_files.txt kit_files)
file(READ ${tests}/pe/pe_facts_test.py pe_facts)

# missing_entries(arch out): the entries `arch` lacks, one line each, in `out`.
function(missing_entries arch out)
  set(missing "")
  foreach(setting TRIPLET COMPILER DLLTOOL_MACHINE PROGRAMS)
    if(NOT DEFINED PLUGIN_${arch}_${setting})
      list(APPEND missing "cmake/Architectures.cmake: PLUGIN_${arch}_${setting}")
    endif()
  endforeach()
  if(NOT EXISTS ${SOURCE_DIR}/cmake/${PLUGIN_${arch}_TRIPLET}.cmake)
    list(APPEND missing "cmake/<triplet>.cmake: its toolchain file")
  endif()

  set(kit ${arch}/bin/Plugin.dll ${arch}/lib/Plugin.def ${arch}/lib/Plugin.lib ${arch}/lib/libPlugin.dll.a
          lib/cmake/Plugin/PluginArch-${arch}.cmake)
  if(PLUGIN_${arch}_PROGRAMS)
    list(APPEND kit ${arch}/bin/plugin-pass.exe)
  endif()
  foreach(file IN LISTS kit)
    if(NOT file IN_LIST kit_files)
      list(APPEND missing "tests/hosts/kit_files.txt: ${file}")
    endif()
  endforeach()

  if(NOT pe_facts MATCHES "\"${arch}\": \"IMAGE_FILE_MACHINE_[A-Z0-9]+\"")
    list(APPEND missing "tests/pe/pe_facts_test.py: its row of MACHINE")
  endif()

  # The scripts answer 2 (a usage error) for an architecture they do not know: the Wine runner's
  # probe, and the example test before it looks at the kit it is given.
  execute_process(COMMAND ${CMAKE_COMMAND} -E env PLUGIN_WINE_ARCH=${arch} ${tests}/wine/run_under_wine.sh --probe
                  RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
  if(NOT status MATCHES "^(0|77)$")
    list(APPEND missing "tests/wine/run_under_wine.sh: its Wine, or a stated skip (exit 77 with the reason)")
  endif()
  execute_process(COMMAND ${tests}/hosts/example_test.sh ${SOURCE_DIR} /nonexistent /nonexistent /nonexistent - ${arch}
                  RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
  if(status EQUAL 2)
    list(APPEND missing "tests/hosts/example_test.sh: its case")
  endif()

  foreach(file emulator/cpu_${arch}.h emulator/cpu_${arch}.cpp emulator/faulty/faulty_registers_${arch}.S
               emulator/faulty/faulty_stack_${arch}.S)
    if(NOT EXISTS ${tests}/${file})
      list(APPEND missing "tests/${file}")
    endif()
  endforeach()
  set(${out} "${missing}" PARENT_SCOPE)
endfunction()

set(failures "")
foreach(arch IN LISTS PLUGIN_ARCHITECTURES)
  missing_entries(${arch} missing)
  foreach(entry IN LISTS missing)
    string(APPEND failures "\n  ${arch}: ${entry}")
  endforeach()
endforeach()
if(failures)
  message(FATAL_ERROR "architectures of cmake/Architectures.cmake lack entries (CONTRIBUTING.md):${failures}")
endif()

# An architecture added to the list and nothing else: each kind of entry must be reported missing.
missing_entries(made_up missing)
foreach(kind cmake/Architectures.cmake kit_files.txt pe_facts_test.py run_under_wine.sh example_test.sh
             cpu_made_up.cpp faulty_registers_made_up.S faulty_stack_made_up.S)
  if(NOT missing MATCHES "${kind}")
    message(FATAL_ERROR "an architecture without entries was not found missing ${kind}; found only:\n  ${missing}")
  endif()
endforeach()
list(LENGTH PLUGIN_ARCHITECTURES count)
message(STATUS "each of the ${count} architectures has its entries; one added without them would lack them all")
