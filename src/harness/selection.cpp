/*
 * Narrows the case table to what a run takes, then fixes the order. select_cases filters and sorts
 * by name; shuffle_cases can afterwards permute that list in place. Selected entries point into
 * the caller's table, which must outlive them.
 */
#include "harness/selection.h"

#include <algorithm>
#include <random>
#include <string_view>

namespace qov::harness {

namespace {

bool matches(std::string_view name, std::string_view filter, bool exact) {
    return exact ? name == filter : name.find(filter) != std::string_view::npos;
}

bool matches_any(std::string_view name, const std::vector<std::string>& filters, bool exact) {
    return std::ranges::any_of(filters, [&](const std::string& filter) { return matches(name, filter, exact); });
}

}  // namespace

Selection select_cases(std::span<const TestCase> table, const Options& options) {
    Selection selection;
    for (const TestCase& test : table) {
        const bool kept = (options.filters.empty() || matches_any(test.name, options.filters, options.exact)) &&
                          !matches_any(test.name, options.skips, options.exact) &&
                          !(options.exclude_expected_failures && test.expects_failure) &&
                          !(options.ignored == IgnoredCases::Only && !test.ignored);
        if (!kept) {
            ++selection.filtered_out;
            continue;
        }
        // Under Skip an ignored case stays in the selection, only marked, so it can still be
        // reported. Under the other choices the mark stays false and the case runs like the rest.
        const bool ignored = options.ignored == IgnoredCases::Skip && test.ignored;
        selection.cases.push_back(SelectedCase{&test, ignored});
    }
    // Stable, so cases sharing a name keep their table order.
    std::ranges::stable_sort(selection.cases, {}, [](const SelectedCase& c) { return c.test->name; });
    return selection;
}

void shuffle_cases(std::vector<SelectedCase>& cases, std::uint64_t seed) {
    // The engine's output sequence is fixed by the standard, and the swaps are
    // written out here, so an order can be replayed on any build.
    std::mt19937_64 engine(seed);
    // Fisher-Yates from the back: with three cases, slot 2 swaps with one of 0..2, then slot 1
    // with one of 0..1. The result also depends on the incoming order, so a replay needs the same
    // list.
    for (std::size_t i = cases.size(); i > 1; --i) {
        const auto j = static_cast<std::size_t>(engine() % i);
        std::swap(cases[i - 1], cases[j]);
    }
}

}  // namespace qov::harness
