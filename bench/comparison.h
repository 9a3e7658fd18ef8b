#pragma once

// One operation measured on two sides, each run in a fresh child process:
// "ours" and the floor, or the floor against itself built otherwise. Rounds
// of several comparisons can be interleaved, so that all of them meet the
// same machine load.

#include "report.h"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace qov::bench {

// QOV_HOME and the two variables the doctor looks for.
std::vector<std::string> home_environment(const std::filesystem::path& home);

class Comparison {
public:
    // `first` and `second` are command lines that run the operation once and
    // print "wall-seconds cpu-seconds summary"; the first fills the "ours"
    // side of the series. `before_each` brings the home back to its generated
    // state before every run, so that neither side finds what the other left.
    Comparison(Series series, std::filesystem::path home, std::vector<std::string> first,
               std::vector<std::string> second, std::function<void()> before_each);

    // One run of each side that is not counted: it brings the home into the
    // page, inode and directory caches alike for both sides.
    void warm_up();

    // One counted run of each side, the first, then the second.
    void run_round();

    const Series& series() const { return series_; }

private:
    void run_side(bool first);

    Series series_;
    std::filesystem::path home_;
    std::vector<std::string> first_;
    std::vector<std::string> second_;
    std::function<void()> before_each_;
};

// Whole processes from start to reaped, `repeats` times each, interleaved:
// the product's command line against the floor's executable.
Series compare_processes(const std::string& name, const std::filesystem::path& home, std::size_t perches,
                         const std::vector<std::string>& ours, const std::vector<std::string>& floor, int repeats,
                         const std::function<void()>& before_each);

}  // namespace qov::bench
