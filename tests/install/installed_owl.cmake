# Installs the build into a fresh prefix and runs the installed owl there:
# its version, then a message sent and read back in a home of its own.
#   cmake -DBUILD_DIR=... -DPREFIX=... -DVERSION=... -P installed_owl.cmake

file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${status}): ${out}${err}")
endif()

set(owl "${PREFIX}/bin/owl${CMAKE_EXECUTABLE_SUFFIX}")
if(NOT EXISTS "${owl}")
  message(FATAL_ERROR "nothing installed at ${owl}")
endif()

function(run_owl expected_out)
  execute_process(COMMAND "${CMAKE_COMMAND}" -E env --unset=OWL "QOV_HOME=${PREFIX}/home" "${owl}" ${ARGN}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "owl ${ARGN} exited ${status}: ${err}")
  endif()
  string(FIND "${out}" "${expected_out}" found)
  if(found EQUAL -1)
    message(FATAL_ERROR "owl ${ARGN} printed \"${out}\", without \"${expected_out}\"")
  endif()
endfunction()

run_owl("owl ${VERSION}" --version)
file(MAKE_DIRECTORY "${PREFIX}/home/owlery/bird")
run_owl("\"status\":\"queued\"" send bird "hello from the installed owl" --from cat)
run_owl("\"body\":\"hello from the installed owl\"" inbox --id bird --ack)
run_owl("{\"owl_id\":\"bird\",\"messages\":[]}" inbox --id bird)
file(REMOVE_RECURSE "${PREFIX}")
