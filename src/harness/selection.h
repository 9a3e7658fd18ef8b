#pragma once

// Which cases of the table take part, and in what order.

#include "harness/harness.h"
#include "harness/options.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace qov::harness {

struct SelectedCase {
    const TestCase* test = nullptr;
    bool ignored = false;  // after --ignored / --include-ignored
};

struct Selection {
    std::vector<SelectedCase> cases;  // sorted by name
    std::size_t filtered_out = 0;     // table entries left out
};

// Filters (any one matching), skips (none matching), --exact, the ignored
// choice and the expected-failure exclusion, then ascending byte order of
// the names.
Selection select_cases(std::span<const TestCase> table, const Options& options);

// A reproducible random order for a seed (the same seed, the same order).
void shuffle_cases(std::vector<SelectedCase>& cases, std::uint64_t seed);

}  // namespace qov::harness
