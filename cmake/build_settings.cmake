# Test build or release build, and the settings a release is made with.
#
# The test build (the default: make run, make test) lets a run's environment point the program
# at the stand-in web service: BRINDLECOVE_SERVICE_ORIGIN, BRINDLECOVE_SERVICE_TEST_CERT and
# BRINDLECOVE_UPDATER_TEST_PUBKEY, and WebKitWebDriver drives it through WEBKIT_INSPECTOR_SERVER.
# A release build (-DBC_RELEASE=ON) ignores those variables and clears the inspector's before
# any web view starts: whoever can set a user's environment must not get a program that trusts
# another service, another certificate or another update key, or that hands its web view (which
# can call every command) to a remote inspector. Its service origin and update key are the ones
# configured here, and it does not configure without them.
option(BC_RELEASE "Build the program as shipped: no test variables, no remote inspector" OFF)
set(BC_SERVICE_ORIGIN "" CACHE STRING
    "Origin of the maker's web service (https://host[:port]); a release build needs it")
set(BC_UPDATER_PUBKEY "" CACHE STRING
    "Key update packages are checked against: the two-line minisign public-key file, base64-encoded once more (152 characters, fewer when the key id starts with zeros, which the tool leaves out); a release build needs it")

# The test build's stand-ins: a reserved name that never resolves, and a key nobody holds.
set(BC_TEST_SERVICE_ORIGIN "https://brindlecove.example")
set(BC_TEST_UPDATER_PUBKEY
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk6IDQyNDI0MjQyNDI0MjQyNDIKUldSQ1FrSkNRa0pDUWtKQ1FrSkNRa0pDUWtKQ1FrSkNRa0pDUWtKQ1FrSkNRa0pDUWtKQ1FrSkM=")

# The compile definitions of platform/build_settings.cpp for a build of that kind.
function(bc_build_settings_definitions OUT RELEASE ORIGIN KEY)
  if(RELEASE)
    set(_release 1)
  else()
    set(_release 0)
  endif()
  set(${OUT} BC_RELEASE_BUILD=${_release} BC_SERVICE_ORIGIN="${ORIGIN}" BC_UPDATER_PUBKEY="${KEY}"
      PARENT_SCOPE)
endfunction()

# Sets BC_BUILD_SETTINGS_DEFINITIONS, or ends the configuration with what a release build is
# missing.
function(bc_resolve_build_settings)
  set(_origin "${BC_SERVICE_ORIGIN}")
  set(_key "${BC_UPDATER_PUBKEY}")
  string(REGEX REPLACE "/+$" "" _origin "${_origin}")
  if(BC_RELEASE)
    set(_missing "")
    if(_origin STREQUAL "" OR _origin STREQUAL BC_TEST_SERVICE_ORIGIN)
      list(APPEND _missing "BC_SERVICE_ORIGIN (the web service's https origin)")
    elseif(NOT _origin MATCHES "^https://[A-Za-z0-9.-]+(:[0-9]+)?$")
      message(FATAL_ERROR "BC_SERVICE_ORIGIN must be an https origin such as "
                          "https://service.example.com, not \"${BC_SERVICE_ORIGIN}\"")
    endif()
    if(_key STREQUAL "" OR _key STREQUAL BC_TEST_UPDATER_PUBKEY)
      list(APPEND _missing "BC_UPDATER_PUBKEY (the update signing key's public-key file, base64)")
    else()
      string(LENGTH "${_key}" _len)
      # The tool prints the key id without its leading zeros: 1 to 16 digits on the first line.
      if(NOT _key MATCHES "^[A-Za-z0-9+/]+=*$" OR _len LESS 132 OR _len GREATER 152)
        message(FATAL_ERROR "BC_UPDATER_PUBKEY must be the public-key file base64-encoded once "
                            "more, 132 to 152 characters; this one has ${_len}")
      endif()
    endif()
    if(_missing)
      list(JOIN _missing "; " _what)
      message(FATAL_ERROR "A release build (BC_RELEASE=ON) takes its service and update key from "
                          "the build settings, and these are not set: ${_what}")
    endif()
  else()
    if(_origin STREQUAL "")
      set(_origin "${BC_TEST_SERVICE_ORIGIN}")
    endif()
    if(_key STREQUAL "")
      set(_key "${BC_TEST_UPDATER_PUBKEY}")
    endif()
  endif()
  bc_build_settings_definitions(_defs "${BC_RELEASE}" "${_origin}" "${_key}")
  set(BC_BUILD_SETTINGS_DEFINITIONS "${_defs}" PARENT_SCOPE)
endfunction()

bc_resolve_build_settings()
