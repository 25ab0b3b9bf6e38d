# What the version resource says beyond the key id (Properties > Details on Windows). The version
# numbers come from project(VERSION) in the top CMakeLists.txt; the two names below belong to
# whoever builds and ships the DLL, so they are settings. Their defaults name this project's
# authors as the MIT LICENSE at the repository root does.
#   PLUGIN_COMPANY_NAME     CompanyName
#   PLUGIN_LEGAL_COPYRIGHT  LegalCopyright
if(NOT PROJECT_VERSION MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+$")
  message(FATAL_ERROR "project(VERSION) is '${PROJECT_VERSION}': the version resource needs four numbers, "
                      "as in 1.0.0.0")
endif()

file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE plugin_license_copyright REGEX "^Copyright " LIMIT_COUNT 1)
string(REGEX REPLACE "^Copyright \\(c\\) [0-9]+ " "" plugin_license_holder "${plugin_license_copyright}")
set(PLUGIN_COMPANY_NAME "${plugin_license_holder}" CACHE STRING
    "CompanyName in Plugin.dll's version resource: who ships this build")
set(PLUGIN_LEGAL_COPYRIGHT "${plugin_license_copyright}. MIT License." CACHE STRING
    "LegalCopyright in Plugin.dll's version resource")

# The resource compiler reads the file as UTF-8 (its #pragma code_page); a double quote inside a
# string is written twice.
foreach(setting PLUGIN_COMPANY_NAME PLUGIN_LEGAL_COPYRIGHT)
  string(REPLACE "\"" "\"\"" ${setting}_RC "${${setting}}")
endforeach()
