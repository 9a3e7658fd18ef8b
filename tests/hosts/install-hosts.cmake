# Lays the host tests out in DIR (their package files and scripts from
# SOURCE_DIR) and installs the pinned hosts there with `npm ci`, unless this
# lock file was installed there already. Install scripts are not run (npm
# leaves them to the user's approval); Claude Code's own step, which puts its
# native program in place of the package's placeholder, is run by hand.
# Fails, rather than letting the tests skip, when npm is missing or the install
# fails.
#
# Run as: cmake -DSOURCE_DIR=<tests/hosts> -DDIR=<build>/host-tests -P install-hosts.cmake

cmake_minimum_required(VERSION 3.25)

file(MAKE_DIRECTORY "${DIR}/drivers")
file(GLOB scripts "${SOURCE_DIR}/*.mjs" "${SOURCE_DIR}/*.sh")
file(GLOB drivers "${SOURCE_DIR}/drivers/*.mjs")
foreach(file IN ITEMS "${SOURCE_DIR}/package.json" "${SOURCE_DIR}/package-lock.json" ${scripts})
  file(COPY "${file}" DESTINATION "${DIR}")
endforeach()
file(COPY ${drivers} DESTINATION "${DIR}/drivers")

set(installed_lock "${DIR}/node_modules/.installed-package-lock.json")
file(READ "${DIR}/package-lock.json" wanted)
if(EXISTS "${installed_lock}")
  file(READ "${installed_lock}" installed)
  if(installed STREQUAL wanted)
    return()
  endif()
endif()

find_program(NPM npm PATHS /usr/bin /usr/local/bin)
find_program(NODE node PATHS /usr/bin /usr/local/bin)
if(NOT NPM OR NOT NODE)
  message(FATAL_ERROR "node or npm is not installed: the host tests cannot get the hosts (make test-hosts installs them)")
endif()
execute_process(COMMAND "${NPM}" ci --no-audit --no-fund --ignore-scripts WORKING_DIRECTORY "${DIR}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "npm ci failed (status ${status}) in ${DIR}")
endif()
execute_process(COMMAND "${NODE}" install.cjs WORKING_DIRECTORY "${DIR}/node_modules/@anthropic-ai/claude-code"
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "Claude Code's install step failed (status ${status})")
endif()
file(COPY_FILE "${DIR}/package-lock.json" "${installed_lock}")
