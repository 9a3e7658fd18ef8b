# Header-only libraries for a cross build, taken from the host's Debian
# packages. Each is exposed through a directory that holds that library alone:
# the host's /usr/include as a whole must never reach a cross compiler, whose
# C library headers it would shadow.

set(QOV_HOST_HEADERS ${CMAKE_BINARY_DIR}/host-headers)

# qov_host_header_library(<target> <directory below the include root> <a header in it>)
function(qov_host_header_library target directory header)
  if(TARGET ${target})
    return()
  endif()
  find_path(QOV_HOST_INCLUDE_${directory} ${directory}/${header}
    PATHS /usr/include /usr/local/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  if(NOT QOV_HOST_INCLUDE_${directory})
    message(FATAL_ERROR "${directory}/${header} not found on the host; install the Debian package that provides it")
  endif()
  set(root ${QOV_HOST_HEADERS}/${directory})
  file(MAKE_DIRECTORY ${root})
  file(CREATE_LINK ${QOV_HOST_INCLUDE_${directory}}/${directory} ${root}/${directory} SYMBOLIC)
  add_library(${target} INTERFACE IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${root})
endfunction()

qov_host_header_library(nlohmann_json::nlohmann_json nlohmann json.hpp)
qov_host_header_library(CLI11::CLI11 CLI CLI.hpp)
# toml11 keeps its entry header, toml.hpp, beside its folder rather than in it.
qov_host_header_library(toml11::toml11 toml value.hpp)
file(CREATE_LINK ${QOV_HOST_INCLUDE_toml}/toml.hpp ${QOV_HOST_HEADERS}/toml/toml.hpp SYMBOLIC)
