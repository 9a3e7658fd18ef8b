# Fails when a source file under src/ breaks one of the tree's conventions,
# naming the file and the line:
#
# - Layers: a file includes a header of a layer it may not use. The layers,
#   each on those below it: cli > owl > common > platform, and harness on
#   platform alone.
# - Text rules: the table below. Each row is a name, what may not appear (a
#   regular expression, matched line by line), where it may appear all the
#   same (a regular expression over the path under src/) and, for some rules,
#   what a line may hold that looks forbidden but is not (a regular
#   expression; its matches are taken out of the line before the forbidden
#   one is looked for). Amend the table, not the loop.
#
# Run as: cmake -DSOURCE_DIR=<src> -P check-conventions.cmake

cmake_minimum_required(VERSION 3.25)

if(NOT SOURCE_DIR)
  message(FATAL_ERROR "SOURCE_DIR is not set")
endif()
get_filename_component(SOURCE_DIR "${SOURCE_DIR}" ABSOLUTE)

# --- Layers ------------------------------------------------------------------

# What each layer may include, itself included.
set(allowed_platform platform)
set(allowed_common platform common)
set(allowed_owl platform common owl)
set(allowed_cli platform common owl cli)
set(allowed_harness platform harness)
set(layers platform common owl cli harness)

# --- Text rules --------------------------------------------------------------

set(rule_names "")
# A function, not a macro: a macro would read the escapes in the patterns twice.
function(rule name forbidden allowed_in)
  set(rule_names ${rule_names} "${name}" PARENT_SCOPE)
  set(rule_forbidden_${name} "${forbidden}" PARENT_SCOPE)
  set(rule_allowed_${name} "${allowed_in}" PARENT_SCOPE)
  set(exempt "")
  if(ARGC GREATER 3)
    set(exempt "${ARGV3}")
  endif()
  set(rule_exempt_${name} "${exempt}" PARENT_SCOPE)
endfunction()

# Files are made, renamed and removed through the platform layer, whose
# system-call table lets the tests inject faults into those calls.
rule(file-calls
  "fs::remove|fs::rename|std::filesystem::remove|std::filesystem::rename|create_directories"
  "^platform/")

# Every other question to the file system and change of it goes through the
# platform layer too (platform/files.h, platform/file_status.h), so that each
# one is written once, with its errors as values, and has its Windows form
# beside its POSIX one. Outside it std::filesystem supplies value types only:
# path, and directory_entry, file_type and file_time_type as they come from
# the platform's answers.
rule(filesystem-calls
  "std::filesystem::|(^|[^A-Za-z0-9_])fs::"
  "^platform/"
  "(std::filesystem|fs)::(path|directory_entry|file_type|file_time_type)([^A-Za-z0-9_]|$)")

# Files are read and written through the platform layer, never through a
# file stream, which would follow a planted link and report no cause.
rule(file-streams "fstream" "^platform/")

# Escape sequences reach the terminal from the colour table and the text view
# alone, which also escape what messages carry.
rule(escape-codes
  "\\\\(x1[bB]|033|u001[bB])"
  "^(platform/terminal_colour\\.h|cli/[a-z_]*text_view[a-z_]*\\.(h|cpp))$")

# Errors are qov::Error values. Text errors remain where the text is the whole
# message: the test runner's option parsing (harness/). (The suite's adapter,
# whose calls hand back the error's text, lives with the suite in tests/.)
# The files, one by one:
set(text_error_files
  harness/command_line.cpp harness/command_line.h harness/number_text.cpp harness/number_text.h
  harness/options.cpp harness/options.h harness/run_cases.cpp harness/time_limits.cpp harness/time_limits.h)
list(JOIN text_error_files "|" text_error_files)
string(REPLACE "." "\\." text_error_files "${text_error_files}")
rule(text-errors "expected<[^;]*,[ ]*std::string>" "^(${text_error_files})$")

# --- The check ---------------------------------------------------------------

set(violations "")
file(GLOB_RECURSE sources "${SOURCE_DIR}/*.h" "${SOURCE_DIR}/*.cpp")
list(SORT sources)
foreach(source IN LISTS sources)
  file(RELATIVE_PATH shown "${SOURCE_DIR}" "${source}")
  string(REGEX REPLACE "/.*$" "" layer "${shown}")
  file(READ "${source}" content)
  # Lines as list items: the list separator and the brackets, which would
  # keep CMake from splitting at separators between them, are matched by no
  # rule and are replaced (by "," "(" ")", also in the lines shown).
  string(REPLACE ";" "," content "${content}")
  string(REPLACE "[" "(" content "${content}")
  string(REPLACE "]" ")" content "${content}")
  string(REPLACE "\n" ";" lines "${content}")

  # Only the rules that match somewhere in the file are looked for line by line.
  set(broken "")
  foreach(name IN LISTS rule_names)
    if(NOT shown MATCHES "${rule_allowed_${name}}" AND content MATCHES "${rule_forbidden_${name}}")
      list(APPEND broken ${name})
    endif()
  endforeach()
  set(check_layer FALSE)
  if(layer IN_LIST layers)
    set(check_layer TRUE)
  endif()

  set(number 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    if(check_layer AND line MATCHES "^[ \t]*#[ \t]*include[ \t]*\"([^\"/]+)/")
      set(included "${CMAKE_MATCH_1}")
      if(included IN_LIST layers AND NOT included IN_LIST allowed_${layer})
        string(STRIP "${line}" text)
        list(APPEND violations "  ${shown}:${number}: layers: ${layer} includes ${included}: ${text}")
      endif()
    endif()
    foreach(name IN LISTS broken)
      set(looked_at "${line}")
      if(NOT "${rule_exempt_${name}}" STREQUAL "")
        string(REGEX REPLACE "${rule_exempt_${name}}" "" looked_at "${line}")
      endif()
      if(looked_at MATCHES "${rule_forbidden_${name}}")
        string(STRIP "${line}" text)
        list(APPEND violations "  ${shown}:${number}: ${name}: ${text}")
      endif()
    endforeach()
  endforeach()
endforeach()

if(violations)
  list(JOIN violations "\n" text)
  message(FATAL_ERROR "Conventions broken:\n${text}")
endif()
message(STATUS "Every include stays in its layer or below, and every rule of the table holds")
