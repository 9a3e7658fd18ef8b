# Precompiled headers: the standard headers most files include, compiled once
# per target; a file that does not use one of them pays only for loading it,
# far less than parsing it (owl/ack.cpp: 2.0 s against 9.9 s). The heavy
# libraries stay out: with CLI11 and nlohmann/json precompiled, GCC 12 took
# 164 s for cli/list_command.cpp against 30 s without, and with GoogleTest
# 34 s for tests/owl/send_test.cpp against 23 s. They are kept to the files
# that use them instead (owl/json_result.h, cli/number_checks.h).
#
# The lint build turns them off (CMAKE_DISABLE_PRECOMPILE_HEADERS): clang-tidy
# must see each file include what it uses, and cannot read GCC's .gch files.

set(QOV_STANDARD_HEADERS
  <algorithm> <array> <chrono> <cstddef> <cstdint> <expected> <filesystem> <functional> <memory>
  <optional> <span> <string> <string_view> <system_error> <utility> <vector>)

# qov_precompile(<target> [<header>...]): the standard set and the headers given.
function(qov_precompile target)
  target_precompile_headers(${target} PRIVATE ${QOV_STANDARD_HEADERS} ${ARGN})
endfunction()
