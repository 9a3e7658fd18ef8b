/*
 * Runs two commands in fresh child processes and gathers their figures in a Series. Comparison
 * takes the times each child prints about itself and leaves the number and interleaving of rounds
 * to its caller, while compare_processes loops on its own and uses the times of the whole process.
 * Both call before_each ahead of every run, and both throw when a counted run exits with a status
 * other than 0.
 */
#include "comparison.h"

#include "child_run.h"

#include <stdexcept>
#include <utility>

namespace qov::bench {

namespace fs = std::filesystem;

std::vector<std::string> home_environment(const fs::path& home) {
    return {"QOV_HOME=" + home.string(), "OWL=bench", "LIVE=1"};
}

Comparison::Comparison(Series series, fs::path home, std::vector<std::string> first, std::vector<std::string> second,
                       std::function<void()> before_each)
    : series_(std::move(series)),
      home_(std::move(home)),
      first_(std::move(first)),
      second_(std::move(second)),
      before_each_(std::move(before_each)) {}

// The results are dropped, so nothing from these runs enters the series.
void Comparison::warm_up() {
    for (const auto* command : {&first_, &second_}) {
        before_each_();
        run_child(*command, home_environment(home_), false);
    }
}

void Comparison::run_round() {
    run_side(true);
    run_side(false);
}

void Comparison::run_side(bool first) {
    before_each_();
    const auto run = run_child(first ? first_ : second_, home_environment(home_), true);
    if (run.exit_status != 0) throw std::runtime_error(series_.operation + " child failed: " + run.output);
    // "wall cpu summary": the operation's own times, start-up excluded.
    const auto first_space = run.output.find(' ');
    // In "0.5 0.4 12 rows" the spaces are at 3 and 7, which gives 0.5, 0.4 and the summary "12
    // rows". Without a first space, first_space + 1 wraps to 0 and this search finds nothing
    // either, so one check covers both cases.
    const auto second_space = run.output.find(' ', first_space + 1);
    if (second_space == std::string::npos) throw std::runtime_error("unexpected child output: " + run.output);
    const double seconds = std::stod(run.output.substr(0, first_space));
    const double cpu_seconds = std::stod(run.output.substr(first_space + 1, second_space - first_space - 1));
    std::string summary = run.output.substr(second_space + 1);
    while (!summary.empty() && summary.back() == '\n') summary.pop_back();
    (first ? series_.ours_seconds : series_.floor_seconds).push_back(seconds);
    (first ? series_.ours_cpu_seconds : series_.floor_cpu_seconds).push_back(cpu_seconds);
    (first ? series_.ours_rss_kilobytes : series_.floor_rss_kilobytes).push_back(run.peak_rss_kilobytes);
    (first ? series_.ours_summary : series_.floor_summary) = std::move(summary);
}

Series compare_processes(const std::string& name, const fs::path& home, std::size_t perches,
                         const std::vector<std::string>& ours, const std::vector<std::string>& floor, int repeats,
                         const std::function<void()>& before_each) {
    Series series;
    series.operation = name;
    series.perches = perches;
    series.unit = "run";
    for (int round = 0; round < repeats; ++round) {
        // Only the last round captures output, to learn its size; the others write to /dev/null.
        // Both sides capture in the same round, so the cost of the pipe falls on both.
        const bool last = round + 1 == repeats;
        before_each();
        const auto our_run = run_child(ours, home_environment(home), last);
        before_each();
        const auto floor_run = run_child(floor, home_environment(home), last);
        if (our_run.exit_status != 0 || floor_run.exit_status != 0) throw std::runtime_error(name + " failed");
        series.ours_seconds.push_back(our_run.wall_seconds);
        series.floor_seconds.push_back(floor_run.wall_seconds);
        series.ours_cpu_seconds.push_back(our_run.cpu_seconds);
        series.floor_cpu_seconds.push_back(floor_run.cpu_seconds);
        series.ours_rss_kilobytes.push_back(our_run.peak_rss_kilobytes);
        series.floor_rss_kilobytes.push_back(floor_run.peak_rss_kilobytes);
        if (last) {
            // The two print the same outcome; its size stands for it.
            series.ours_summary = std::to_string(our_run.output.size()) + " bytes";
            series.floor_summary = std::to_string(floor_run.output.size()) + " bytes";
        }
    }
    return series;
}

}  // namespace qov::bench
