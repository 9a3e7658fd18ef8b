#pragma once

// The owl side against its floors: sending to a listener against the spool
// road, sending to a listener whose places are all held, the listener's
// intake against one transaction per row, a waiting reader's wake-up, reading
// a large spool, and the listener's memory.

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

namespace qov::bench {

// One line of the table: our figure against the floor's, and the goal.
struct Figure {
    std::string benchmark;
    std::string measure;
    double ours = 0;
    double floor = 0;  // 0: no floor of its own for this line
    std::string unit;
    std::string goal;  // empty: context, not a goal
    bool holds = true;
    std::string note;
    std::string baseline = "floor";  // what `floor` measured: the floor, the spool road, an idle listener
};

struct OwlSideSettings {
    std::filesystem::path work;
    std::filesystem::path self;  // this program, started again as a sender
    int rounds = 3;              // intake, memory and crowded-send rounds
    int messages = 1000;         // sends per road
    int wakes = 200;             // wake-ups per side
    int read_repeats = 9;        // runs of each read per side and size
    std::vector<std::size_t> taken_rows = {1000, 10000, 100000};
};

std::vector<Figure> send_benchmark(const OwlSideSettings& settings, nlohmann::json& raw);
std::vector<Figure> crowded_send_benchmark(const OwlSideSettings& settings, nlohmann::json& raw);
// Intake and memory come from the same listeners.
std::vector<Figure> intake_and_memory_benchmark(const OwlSideSettings& settings, nlohmann::json& raw);
std::vector<Figure> wake_benchmark(const OwlSideSettings& settings, nlohmann::json& raw);
std::vector<Figure> read_benchmark(const OwlSideSettings& settings, nlohmann::json& raw);
std::vector<Figure> watch_benchmark(const OwlSideSettings& settings, nlohmann::json& raw);
// The idle listener and the idle watch (which also gives the watch's memory).
std::vector<Figure> idle_benchmark(const OwlSideSettings& settings, nlohmann::json& raw);

// The sender process of the intake benchmark: waits for its standard input
// to close, then writes `count` frames to the listener at `address`, one
// connection each, as send does.
int run_sender(const std::string& address, int count, int index);

}  // namespace qov::bench
