# The conventions check run on small trees of one planted file each: a call
# around the platform layer fails the check, which names the file, the line
# and the rule; the value types of std::filesystem, and any call inside
# platform/, pass.
#
# Run as: cmake -DCHECK=<check-conventions.cmake> -DWORK_DIR=<dir> -P planted_calls.cmake

cmake_minimum_required(VERSION 3.25)

if(NOT CHECK OR NOT WORK_DIR)
  message(FATAL_ERROR "CHECK and WORK_DIR must be set")
endif()

set(failures 0)

# Plants `text` at line 2 of `file` in a tree of its own and runs the check:
# `expected` is "pass", or the rule the line must be reported under.
function(expect name file text expected)
  set(tree "${WORK_DIR}/${name}")
  file(REMOVE_RECURSE "${tree}")
  file(WRITE "${tree}/${file}" "// planted\n${text}\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${tree} -P ${CHECK}
                  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  set(wrong "")
  if(expected STREQUAL "pass")
    if(NOT status EQUAL 0)
      set(wrong "should pass")
    endif()
  elseif(status EQUAL 0)
    set(wrong "should fail under ${expected}")
  else()
    string(FIND "${output}" "${file}:2: ${expected}: " at)
    if(at EQUAL -1)
      set(wrong "should name ${file}:2 and ${expected}")
    endif()
  endif()
  if(wrong)
    message(SEND_ERROR "${name}: `${text}` in ${file} ${wrong}; the check said:\n${output}")
    math(EXPR count "${failures} + 1")
    set(failures ${count} PARENT_SCOPE)
  endif()
endfunction()

expect(query common/planted.cpp "bool gone = !fs::exists(file)" filesystem-calls)
expect(link common/planted.cpp "std::filesystem::create_hard_link(draft, file, error)" filesystem-calls)
expect(current_directory cli/planted.cpp "auto here = std::filesystem::current_path()" filesystem-calls)
expect(call_beside_a_type owl/planted.cpp "const fs::path real = fs::canonical(file)" filesystem-calls)
expect(output_stream harness/planted.cpp "std::ofstream log(file, std::ios::app)" file-streams)
expect(input_stream owl/planted.cpp "std::ifstream in(file)" file-streams)
expect(stream_header common/planted.cpp "#include <fstream>" file-streams)
expect(value_types common/planted.cpp
       "void visit(const std::filesystem::path& p, const fs::directory_entry& e, fs::file_type t, fs::file_time_type w)"
       pass)
expect(nested_type cli/planted.cpp "auto kind = fs::file_type::directory" pass)
expect(alias common/planted.cpp "namespace fs = std::filesystem" pass)
expect(inside_platform platform/planted.cpp "bool gone = !fs::exists(file)" pass)
expect(stream_inside_platform platform/planted.cpp "std::ofstream log(file)" pass)

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} planted trees were judged wrongly")
endif()
message(STATUS "Every planted call outside platform/ fails the check, naming its file and line")
