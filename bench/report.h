#pragma once

// The figures of one benchmark run: a table for people, JSON for tools.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

namespace qov::bench {

// Both sides of one operation, one sample per round.
struct Series {
    std::string operation;
    std::size_t perches = 0;  // perches in the home
    std::size_t units = 1;    // what the cost per unit divides by: perches, or messages sent
    std::string unit;         // "perch", "send", "process"
    std::vector<double> ours_seconds;
    std::vector<double> floor_seconds;
    // User and system time: of the operation alone, or of the whole process
    // for the series that time whole processes.
    std::vector<double> ours_cpu_seconds;
    std::vector<double> floor_cpu_seconds;
    std::vector<long> ours_rss_kilobytes;
    std::vector<long> floor_rss_kilobytes;
    std::string ours_summary;
    std::string floor_summary;

    double ours_median() const;
    double floor_median() const;
    // The fastest round: on a shared machine interference only ever adds
    // time, so the least of the rounds is the steadiest figure of the cost
    // itself.
    double ours_best() const;
    double floor_best() const;
    // The median of the per-round ratios ours / floor: each round's two runs
    // met the same machine load.
    double ratio() const;
    double cpu_ratio() const;
    long ours_rss() const;
    long floor_rss() const;
};

struct Target {
    std::string name;
    double measured = 0;
    double limit = 0;
    std::string unit;
    bool holds = false;
    std::string note;  // context, such as the same figure for the floor
};

struct RunContext {
    std::uint64_t seed = 0;
    int rounds = 0;
    double load_before = 0;
    double load_after = 0;
    std::string sqlite_version;
    std::string sqlite_options;
};

// `effects` compare the floor built with the vendored SQLite ("ours" in the
// series) with the floor built with SQLite's default options.
void print_report(std::ostream& out, const RunContext& context, const std::vector<Series>& series,
                  const std::vector<Series>& effects, const std::vector<Target>& targets);

nlohmann::json report_json(const RunContext& context, const std::vector<Series>& series,
                           const std::vector<Series>& effects, const std::vector<Target>& targets);

double median(std::vector<double> values);

}  // namespace qov::bench
