#pragma once

// The fuzz targets' only assertion: a broken property is reported with the
// input's own description and ends the run, so that libFuzzer keeps the
// input as a crash artifact.

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace qov::fuzzing {

inline void require(bool condition, std::string_view property) {
    if (condition) return;
    std::fprintf(stderr, "property broken: %.*s\n", static_cast<int>(property.size()), property.data());
    std::abort();
}

}  // namespace qov::fuzzing
