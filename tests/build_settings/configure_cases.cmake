# Runs with -DSOURCE_DIR=<repository> -DWORK_DIR=<scratch folder> -DTEST_KEY=<the test build's
# update key>: configures the probe project once per case and checks whether it configured and
# what it said.
set(_key_a "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk6IEExQTFBMUExQTFBMUExQTEKUldTaG9hR2hvYUdob2YxWU92R2kxeUJnYm9kM0x4Y2F3VHU0YU03ZDdzeVFLNTZNQXo1aHZWNTIK")
string(SUBSTRING "${_key_a}" 0 100 _cut_key)
set(_failures 0)

# check(<name> OK|FAIL <regex the output must match> <configure arguments>...)
function(check NAME OUTCOME REGEX)
  set(_dir ${WORK_DIR}/${NAME})
  file(REMOVE_RECURSE ${_dir})
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/build_settings/probe -B ${_dir}
            -DBC_SOURCE_DIR=${SOURCE_DIR} ${ARGN}
    RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _err)
  set(_said "${_out}${_err}")
  string(REGEX REPLACE "[ \n]+" " " _said "${_said}")  # the messages wrap
  set(_wrong "")
  if(OUTCOME STREQUAL "OK" AND NOT _rc EQUAL 0)
    set(_wrong "did not configure")
  elseif(OUTCOME STREQUAL "FAIL" AND _rc EQUAL 0)
    set(_wrong "configured")
  elseif(NOT _said MATCHES "${REGEX}")
    set(_wrong "said nothing matching '${REGEX}'")
  endif()
  if(_wrong)
    message("FAILED ${NAME}: ${_wrong}\n${_said}")
    math(EXPR _n "${_failures} + 1")
    set(_failures ${_n} PARENT_SCOPE)
  else()
    message("ok ${NAME}")
  endif()
endfunction()

check(test_build_needs_nothing OK
  "BC_RELEASE_BUILD=0;BC_SERVICE_ORIGIN=\"https://brindlecove.example\";BC_UPDATER_PUBKEY=\"${TEST_KEY}\"")
check(test_build_takes_given_origin OK
  "BC_RELEASE_BUILD=0;BC_SERVICE_ORIGIN=\"https://svc.example.org\""
  -DBC_SERVICE_ORIGIN=https://svc.example.org/)
check(release_without_either FAIL
  "these are not set: BC_SERVICE_ORIGIN [^;]*; BC_UPDATER_PUBKEY"
  -DBC_RELEASE=ON)
check(release_without_key FAIL "these are not set: BC_UPDATER_PUBKEY"
  -DBC_RELEASE=ON -DBC_SERVICE_ORIGIN=https://svc.example.org)
check(release_without_origin FAIL "these are not set: BC_SERVICE_ORIGIN \\(the web service's https origin\\) Call Stack"
  -DBC_RELEASE=ON -DBC_UPDATER_PUBKEY=${_key_a})
check(release_with_the_test_build_stand_ins FAIL
  "these are not set: BC_SERVICE_ORIGIN [^;]*; BC_UPDATER_PUBKEY"
  -DBC_RELEASE=ON -DBC_SERVICE_ORIGIN=https://brindlecove.example -DBC_UPDATER_PUBKEY=${TEST_KEY})
check(release_with_plain_http FAIL "BC_SERVICE_ORIGIN must be an https origin"
  -DBC_RELEASE=ON -DBC_SERVICE_ORIGIN=http://svc.example.org -DBC_UPDATER_PUBKEY=${_key_a})
check(release_with_a_cut_key FAIL "152 characters; this one has 100"
  -DBC_RELEASE=ON -DBC_SERVICE_ORIGIN=https://svc.example.org -DBC_UPDATER_PUBKEY=${_cut_key})
check(release_with_both OK
  "BC_RELEASE_BUILD=1;BC_SERVICE_ORIGIN=\"https://svc.example.org:8443\";BC_UPDATER_PUBKEY=\"${_key_a}\""
  -DBC_RELEASE=ON -DBC_SERVICE_ORIGIN=https://svc.example.org:8443/ -DBC_UPDATER_PUBKEY=${_key_a})

if(_failures GREATER 0)
  message(FATAL_ERROR "${_failures} configure case(s) failed")
endif()
