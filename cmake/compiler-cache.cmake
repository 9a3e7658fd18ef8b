# ccache as the compiler launcher wherever it is installed (`make deps`
# installs it), with its cache in its usual place outside the clone.
#
# base_dir is the source tree, so that the paths ccache hashes are relative to
# it: a clone in another folder (CI's) hits what a build of the same sources
# compiled elsewhere. Without hash_dir the working directory stays out of the
# hash too, which a -g build would otherwise put in. The sloppiness lets
# precompiled headers be cached: their time macros and defines are the
# compiler's, and a header just made is as new as the compile that uses it.
# A launcher given on the command line (CMAKE_CXX_COMPILER_LAUNCHER) wins.

option(QOV_COMPILER_CACHE "Compile through ccache when it is installed" ON)
if(NOT QOV_COMPILER_CACHE OR CMAKE_CXX_COMPILER_LAUNCHER)
  return()
endif()
find_program(QOV_CCACHE ccache)
if(NOT QOV_CCACHE)
  return()
endif()

set(QOV_CCACHE_LAUNCHER
  ${CMAKE_COMMAND} -E env
  CCACHE_BASEDIR=${PROJECT_SOURCE_DIR}
  CCACHE_NOHASHDIR=true
  CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
  CCACHE_MAXSIZE=8G
  ${QOV_CCACHE})
set(CMAKE_C_COMPILER_LAUNCHER ${QOV_CCACHE_LAUNCHER})
set(CMAKE_CXX_COMPILER_LAUNCHER ${QOV_CCACHE_LAUNCHER})
