// qov_bench_owl: the owl side against its floors (see docs/benchmarks.md).
// A table to standard output, the figures and every sample as JSON.
//
//   qov_bench_owl [--out FILE] [--work DIR] [--only send,crowded-send,intake,wake,read,watch,idle]
//                 [--rounds R] [--messages N] [--wakes N] [--repeats N] [--taken 1000,10000,100000]
//   qov_bench_owl --sender ADDRESS COUNT INDEX     one sender of the intake benchmark

#include "owl_benchmarks.h"
#include "report.h"

#include <sqlite3.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>

namespace fs = std::filesystem;
using namespace qov::bench;

namespace {

// What the command line chose. `only` keeps the comma-separated list as typed, and an empty one
// selects all benchmarks.
struct Options {
    OwlSideSettings settings;
    fs::path out = "bench-owl-results.json";
    std::string only;
    bool wants(const std::string& benchmark) const {
        // Both the list and the name are wrapped in commas so that only whole names match:
        // ",crowded-send," does not contain ",send,", though the bare text would. Spaces are not
        // trimmed.
        return only.empty() || ("," + only + ",").find("," + benchmark + ",") != std::string::npos;
    }
};

// Splits a comma-separated list. For "1000,10000" the first comma is at 4, which gives 1000 and
// moves `at` to 5; the next search finds none, takes the size 10 as the end, gives 10000 and
// leaves `at` at 11, which ends the loop. An empty piece, as in "5," or an empty value, makes
// std::stoul throw.
std::vector<std::size_t> numbers(const std::string& value) {
    std::vector<std::size_t> list;
    for (std::size_t at = 0; at <= value.size();) {
        const auto comma = std::min(value.find(',', at), value.size());
        list.push_back(std::stoul(value.substr(at, comma - at)));
        at = comma + 1;
    }
    return list;
}

// Each option takes a value, so the loop consumes arguments in pairs and a last name without one
// is refused before it is even recognised. A repeated option keeps its last value. Counts below 1
// are raised to 1, so "--rounds 0" still runs one round and the medians have a sample.
Options parse_options(int argc, char** argv) {
    Options options;
    options.settings.work = "bench-homes";
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (i + 1 >= argc) throw std::runtime_error("missing value after " + name);
        const std::string value = argv[++i];
        if (name == "--out") options.out = value;
        else if (name == "--work") options.settings.work = value;
        else if (name == "--only") options.only = value;
        else if (name == "--rounds") options.settings.rounds = std::max(1, std::stoi(value));
        else if (name == "--messages") options.settings.messages = std::max(1, std::stoi(value));
        else if (name == "--wakes") options.settings.wakes = std::max(1, std::stoi(value));
        else if (name == "--repeats") options.settings.read_repeats = std::max(1, std::stoi(value));
        else if (name == "--taken") options.settings.taken_rows = numbers(value);
        else throw std::runtime_error("unknown option " + name);
    }
    return options;
}

// The first field of the file is the one-minute average; the result stays 0 if it cannot be read.
double load_average() {
    double load = 0;
    std::ifstream("/proc/loadavg") >> load;
    return load;
}

// The pattern must take exactly one double. Text beyond 63 characters is cut off.
std::string format(const char* pattern, double value) {
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

// A figure without a goal gets blanks in place of a verdict, so the columns stay aligned. A floor
// of 0 means there is nothing to compare with, and skipping it also avoids dividing by zero.
void print_table(std::ostream& out, const std::vector<Figure>& figures) {
    for (const Figure& figure : figures) {
        out << "  "
            << (figure.goal.empty() ? "      "
                : figure.holds      ? "holds "
                                    : "MISSED")
            << "  " << figure.benchmark << ": " << figure.measure << ": ours " << format("%.3f", figure.ours) << " "
            << figure.unit;
        if (figure.floor != 0) {
            out << ", " << figure.baseline << " " << format("%.3f", figure.floor) << " " << figure.unit << ", ratio "
                << format("%.3f", figure.ours / figure.floor);
        }
        if (!figure.goal.empty()) out << "; goal " << figure.goal;
        if (!figure.note.empty()) out << " (" << figure.note << ")";
        out << "\n";
    }
}

// Runs the selected benchmarks one after another, then prints the table and writes the JSON. An
// exception from a benchmark leaves before either is written, so a broken run produces no partial
// results.
int driver(const Options& options) {
    OwlSideSettings settings = options.settings;
    // The link gives the full path of the running program, so it can be started again as a sender
    // without a search through PATH.
    settings.self = fs::read_symlink("/proc/self/exe");
    fs::create_directories(settings.work);
    settings.work = fs::absolute(settings.work);
    const double load_before = load_average();
    nlohmann::json raw = nlohmann::json::object();
    std::vector<Figure> figures;
    // Calls one benchmark, which adds its samples to `raw` and returns its figures. The load is
    // read before the call, so that it shows what else the machine was doing and not the
    // benchmark's own work; it is appended to each figure's note, after "; " if the note already
    // has text.
    const auto run = [&](const char* name, auto benchmark) {
        if (!options.wants(name)) return;
        // Progress goes to standard error, so standard output holds only the report.
        std::cerr << "owl side: " << name << "\n";
        const double load = load_average();
        auto more = benchmark(settings, raw);
        for (auto& figure : more) figure.note += (figure.note.empty() ? "" : "; ") + format("load %.2f", load);
        figures.insert(figures.end(), more.begin(), more.end());
    };
    run("send", send_benchmark);
    run("crowded-send", crowded_send_benchmark);
    run("intake", intake_and_memory_benchmark);
    run("wake", wake_benchmark);
    run("read", read_benchmark);
    run("watch", watch_benchmark);
    run("idle", idle_benchmark);
    const double load_after = load_average();

    std::cout << "qov owl benchmarks, the owl side: ours against the floor in the same run\n"
              << "SQLite " << sqlite3_libversion() << format(", load average %.2f before", load_before)
              << format(", %.2f after\n", load_after);
    print_table(std::cout, figures);
    nlohmann::json list = nlohmann::json::array();
    for (const Figure& figure : figures) {
        list.push_back({{"benchmark", figure.benchmark},
                        {"measure", figure.measure},
                        {"ours", figure.ours},
                        {"floor", figure.floor},
                        {"baseline", figure.baseline},
                        {"unit", figure.unit},
                        {"goal", figure.goal},
                        {"holds", figure.holds},
                        {"note", figure.note}});
    }
    std::ofstream(options.out) << nlohmann::json{{"load_average_before", load_before},
                                                 {"load_average_after", load_after},
                                                 {"sqlite_version", sqlite3_libversion()},
                                                 {"figures", list},
                                                 {"samples", raw}}
                                      .dump(2)
                               << "\n";
    std::cout << "figures written to " << fs::absolute(options.out).string() << "\n";
    // A missed goal is a figure to report, not a failure of the run.
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        // The sender form has exactly five arguments, the program name included. It is tested
        // first because parse_options knows no "--sender" and would throw.
        if (argc == 5 && std::string(argv[1]) == "--sender") {
            return run_sender(argv[2], std::stoi(argv[3]), std::stoi(argv[4]));
        }
        return driver(parse_options(argc, argv));
    } catch (const std::exception& failure) {
        std::cerr << "qov_bench_owl: " << failure.what() << "\n";
        return 1;
    }
}
