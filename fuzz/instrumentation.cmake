# Compile flags of a fuzzing build, included before any target exists so that
# the libraries under test carry libFuzzer's coverage and the sanitizers too.
#
# libstdc++ 12 offers std::expected only when __cpp_concepts reaches 202002,
# which clang announces from version 19 on although it implements what
# std::expected needs (conditionally trivial special members) from version
# 16 on. Announcing the value by hand works from clang 16; clang 14 and 15
# would accept the macro and then fail on std::expected's destructor.

if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR CMAKE_CXX_COMPILER_VERSION VERSION_LESS 16)
  message(FATAL_ERROR "QOV_BUILD_FUZZERS needs clang 16 or later (CXX=clang++-16); "
                      "found ${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION}")
endif()

add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                    -fno-omit-frame-pointer -g)
add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-D__cpp_concepts=202002L>
                    $<$<COMPILE_LANGUAGE:CXX>:-Wno-macro-redefined>)
add_link_options(-fsanitize=address,undefined)
