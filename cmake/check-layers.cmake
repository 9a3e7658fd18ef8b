# Fails when a source file under src/ includes a header of a layer it may not
# use. The layers, each on those below it:
#
#   cli > owl > common > platform, and harness on platform alone.
#
# Run as: cmake -DSOURCE_DIR=<src> -P check-layers.cmake

cmake_minimum_required(VERSION 3.25)

if(NOT SOURCE_DIR)
  message(FATAL_ERROR "SOURCE_DIR is not set")
endif()

# What each layer may include, itself included.
set(allowed_platform platform)
set(allowed_common platform common)
set(allowed_owl platform common owl)
set(allowed_cli platform common owl cli)
set(allowed_harness platform harness)
set(layers platform common owl cli harness)

set(violations "")
foreach(layer IN LISTS layers)
  file(GLOB_RECURSE sources "${SOURCE_DIR}/${layer}/*.h" "${SOURCE_DIR}/${layer}/*.cpp")
  foreach(source IN LISTS sources)
    file(STRINGS "${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"/]+/")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"/]+)/.*$" "\\1" included "${line}")
      if(NOT included IN_LIST layers)
        continue()
      endif()
      if(NOT included IN_LIST allowed_${layer})
        file(RELATIVE_PATH shown "${SOURCE_DIR}" "${source}")
        string(STRIP "${line}" line)
        list(APPEND violations "  ${shown} (${layer}) includes ${included}: ${line}")
      endif()
    endforeach()
  endforeach()
endforeach()

if(violations)
  list(JOIN violations "\n" text)
  message(FATAL_ERROR "Includes that reach a layer above:\n${text}")
endif()
message(STATUS "Every include stays in its layer or below")
