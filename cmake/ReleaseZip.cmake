# Makes the release zip from the Windows build of every architecture: installs each into STAGE/NAME (the
# kit, cmake/Package.cmake), adds what only the release carries (KEYID, README.txt, SHA256SUMS over
# every other file), gives every entry the source date and plain modes, and zips the entries in
# sorted order with no per-machine extra fields, so that two builds of one commit give the same zip
# to the byte. The release_zip target of the native build (cmake/CrossBuild.cmake) runs it:
#   cmake -DBUILDS=<x86;x64;arm64> -DSTAGE=<folder> -DNAME=<Plugin-1.0.0-windows> -DOUTPUT=<zip>
#         -DZIP=<zip program> -DKEY_ID=<key id> -DREADME=<README.txt> -DSOURCE_DATE=<seconds>
#         -P ReleaseZip.cmake
foreach(setting BUILDS STAGE NAME OUTPUT ZIP KEY_ID README SOURCE_DATE)
  if("${${setting}}" STREQUAL "")
    message(FATAL_ERROR "ReleaseZip.cmake needs -D${setting}")
  endif()
endforeach()
if(NOT EXISTS "${ZIP}")
  message(FATAL_ERROR "zip not found: install it (scripts/install.sh does) and configure again")
endif()

set(root "${STAGE}/${NAME}")
file(REMOVE_RECURSE "${STAGE}")
file(MAKE_DIRECTORY "${root}")
foreach(build IN LISTS BUILDS)
  # One zip, one key: a build configured with another key must not slip in beside the others.
  file(READ "${build}/Plugin.keyid" build_key_id)
  string(STRIP "${build_key_id}" build_key_id)
  if(NOT build_key_id STREQUAL KEY_ID)
    message(FATAL_ERROR "${build} was built with key id ${build_key_id}, not ${KEY_ID}")
  endif()
  execute_process(COMMAND "${CMAKE_COMMAND}" --install "${build}" --prefix "${root}"
                  OUTPUT_VARIABLE log ERROR_VARIABLE log RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "installing ${build} failed:\n${log}")
  endif()
endforeach()

# A release serves MSVC-ABI hosts too: every architecture's Plugin.lib, which a build without
# llvm-dlltool leaves out.
file(GLOB msvc_import_libraries "${root}/*/lib/Plugin.lib")
list(LENGTH msvc_import_libraries made)
list(LENGTH BUILDS architectures)
if(NOT made EQUAL architectures)
  message(FATAL_ERROR "a Windows build made no Plugin.lib: install llvm (for llvm-dlltool) and build again")
endif()

file(WRITE "${root}/KEYID" "${KEY_ID}\n")
configure_file("${README}" "${root}/README.txt" COPYONLY)

file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${root}" "${root}/*")
list(REMOVE_ITEM files SHA256SUMS)
list(SORT files)
set(sums "")
foreach(file IN LISTS files)
  file(SHA256 "${root}/${file}" digest)
  string(APPEND sums "${digest}  ${file}\n")
endforeach()
file(WRITE "${root}/SHA256SUMS" "${sums}")
list(APPEND files SHA256SUMS)
list(SORT files)

set(entries "")
foreach(file IN LISTS files)
  file(CHMOD "${root}/${file}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  list(APPEND entries "${root}/${file}")
endforeach()
execute_process(COMMAND touch -d "@${SOURCE_DATE}" ${entries} RESULT_VARIABLE touched)
if(touched)
  message(FATAL_ERROR "could not set the times of the release files")
endif()

set(zip "${STAGE}/${NAME}.zip")
list(TRANSFORM files PREPEND "${NAME}/")
list(JOIN files "\n" listing)
file(WRITE "${STAGE}/${NAME}.list" "${listing}\n")
# -X: no uid/gid or extended times; -D: no folder entries; TZ: zip stores local time.
execute_process(COMMAND "${CMAKE_COMMAND}" -E env TZ=UTC "${ZIP}" -X -D -q -9 "${zip}" -@
                WORKING_DIRECTORY "${STAGE}"
                INPUT_FILE "${STAGE}/${NAME}.list"
                RESULT_VARIABLE zipped)
if(zipped)
  message(FATAL_ERROR "zip failed making ${zip}")
endif()
file(COPY_FILE "${zip}" "${OUTPUT}")
