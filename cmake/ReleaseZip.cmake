# CPack's package script for the release zip. CPack has staged the installed tree in
# CPACK_TEMPORARY_DIRECTORY (named like the zip); this adds what only the release carries (KEYID,
# README.txt, SHA256SUMS over every other file), gives every entry the source date and plain modes,
# and zips the entries in sorted order with no per-machine extra fields, so that two builds of one
# commit give the same zip to the byte.
set(root "${CPACK_TEMPORARY_DIRECTORY}")
get_filename_component(top "${root}" NAME)
if(NOT CPACK_PLUGIN_ZIP)
  message(FATAL_ERROR "zip not found: install it (scripts/install.sh does) and configure again")
endif()

file(WRITE "${root}/KEYID" "${CPACK_PLUGIN_KEY_ID}\n")
configure_file("${CPACK_PLUGIN_README}" "${root}/README.txt" COPYONLY)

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
execute_process(COMMAND touch -d "@${CPACK_PLUGIN_SOURCE_DATE}" ${entries} RESULT_VARIABLE touched)
if(touched)
  message(FATAL_ERROR "could not set the times of the release files")
endif()

set(zip "${CPACK_TOPLEVEL_DIRECTORY}/${top}.zip")
list(TRANSFORM files PREPEND "${top}/")
list(JOIN files "\n" listing)
file(WRITE "${CPACK_TOPLEVEL_DIRECTORY}/${top}.list" "${listing}\n")
file(REMOVE "${zip}")
# -X: no uid/gid or extended times; -D: no folder entries; TZ: zip stores local time.
execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=UTC ${CPACK_PLUGIN_ZIP} -X -D -q -9 "${zip}" -@
                WORKING_DIRECTORY "${CPACK_TOPLEVEL_DIRECTORY}"
                INPUT_FILE "${CPACK_TOPLEVEL_DIRECTORY}/${top}.list"
                RESULT_VARIABLE zipped)
if(zipped)
  message(FATAL_ERROR "zip failed making ${zip}")
endif()
set(CPACK_EXTERNAL_BUILT_PACKAGES "${zip}")
