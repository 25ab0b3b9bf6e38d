# Signing settings: given to the native build, they go on to each Windows build, which signs what it
# installs (cmake/Package.cmake) with scripts/sign.sh. Paths given relative on the command line are
# taken from the folder cmake ran in. The password, when the key has one, is read from its file by
# osslsigncode: it never appears on a command line.
set(PLUGIN_SIGNING_CERT "" CACHE FILEPATH "Code-signing certificate (PEM) for the installed Plugin.dll and plugin-pass.exe")
set(PLUGIN_SIGNING_KEY "" CACHE FILEPATH "Private key (PEM) that goes with PLUGIN_SIGNING_CERT")
set(PLUGIN_SIGNING_PASSWORD_FILE "" CACHE FILEPATH "A file holding the password of PLUGIN_SIGNING_KEY, if it has one")
set(PLUGIN_SIGNING_SETTINGS PLUGIN_SIGNING_CERT PLUGIN_SIGNING_KEY PLUGIN_SIGNING_PASSWORD_FILE)
if(PLUGIN_SIGNING_CERT OR PLUGIN_SIGNING_KEY OR PLUGIN_SIGNING_PASSWORD_FILE)
  if(NOT PLUGIN_SIGNING_CERT OR NOT PLUGIN_SIGNING_KEY)
    message(FATAL_ERROR "PLUGIN_SIGNING_CERT and PLUGIN_SIGNING_KEY go together (with PLUGIN_SIGNING_PASSWORD_FILE "
                        "if the key has a password): give both or none")
  endif()
  foreach(setting IN LISTS PLUGIN_SIGNING_SETTINGS)
    if(${setting} AND NOT EXISTS "${${setting}}")
      message(FATAL_ERROR "${setting} names no file: ${${setting}}")
    endif()
  endforeach()
endif()
