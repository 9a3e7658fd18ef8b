# Runs the suite's listing in JSON and fails unless every case stands at its
# published line (tools that read the listing compare against these), with
# the listing's fixed columns.
#
#   cmake -DCOMMAND=<emulator;program> -P suite_listing.cmake

set(published
  test_doctor_outcome_serializes:79 test_doctor_result_has_checks:143 test_doctor_result_valid_statuses:153
  test_list_outcome_serializes:49 test_list_result_online_only:131 test_list_result_returns_outcome:122
  test_ring_outcome_serializes:24 test_send_outcome_serializes:10 test_send_result_empty_body:109
  test_send_result_no_perch:99 test_stop_outcome_serializes:67 test_stop_result_no_args:165
  test_whoami_outcome_serializes:37)

execute_process(COMMAND ${CMAKE_COMMAND} -E env QOV_TEST_UNSTABLE=1 ${COMMAND} --list --format json -Z unstable-options OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the listing exited ${status}")
endif()
foreach(entry IN LISTS published)
  string(REPLACE ":" ";" parts "${entry}")
  list(GET parts 0 name)
  list(GET parts 1 line)
  string(LENGTH "${name}" length)
  math(EXPR end_column "4 + ${length}")
  string(REGEX MATCH "\"name\": \"${name}\"[^}]*\"start_line\": ${line}, \"start_col\": 4, \"end_line\": ${line}, \"end_col\": ${end_column} }"
         found "${listing}")
  if(NOT found)
    message(FATAL_ERROR "${name} is not listed at line ${line}, columns 4 to ${end_column}:\n${listing}")
  endif()
endforeach()
