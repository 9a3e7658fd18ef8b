// qov_bench: every command against its cost floor. Builds synthetic homes,
// runs ours and the floor interleaved in fresh child processes, and writes a
// table to standard output and the figures as JSON.
//
//   qov_bench [--out FILE] [--work DIR] [--rounds R] [--seed S] [--sizes 100,1000,10000]
//             [--only list,doctor,spools,process,send,empty,sqlite]
//   qov_bench --generate HOME [--sizes N] [--seed S]      one home only, for profiling
//   QOV_HOME=HOME qov_bench --child OPERATION ours|floor  one run of one side

#include "child_run.h"
#include "operations.h"
#include "report.h"
#include "run_summary.h"
#include "synthetic_home.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace qov::bench;

namespace {

struct Options {
    fs::path out = "bench-results.json";
    fs::path work = "bench-homes";
    int rounds = 7;
    std::uint64_t seed = 20251215;
    std::vector<std::size_t> sizes = {100, 1000, 10000};
    fs::path generate;  // only build one home of the first size there, for profiling
    std::string only;   // comma-separated operations to run; empty for all
    bool wants(const std::string& operation) const {
        if (only.empty()) return true;
        return ("," + only + ",").find("," + operation + ",") != std::string::npos;
    }
};

Options parse_options(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (i + 1 >= argc) throw std::runtime_error("missing value after " + name);
        const std::string value = argv[++i];
        if (name == "--out") options.out = value;
        else if (name == "--work") options.work = value;
        else if (name == "--rounds") options.rounds = std::max(1, std::stoi(value));
        else if (name == "--seed") options.seed = std::stoull(value);
        else if (name == "--generate") options.generate = value;
        else if (name == "--only") options.only = value;
        else if (name == "--sizes") {
            options.sizes.clear();
            for (std::size_t at = 0; at <= value.size();) {
                const auto comma = std::min(value.find(',', at), value.size());
                options.sizes.push_back(std::stoul(value.substr(at, comma - at)));
                at = comma + 1;
            }
        } else {
            throw std::runtime_error("unknown option " + name);
        }
    }
    return options;
}

// In the child: one operation, then its time and what it found on one line.
int child_main(const std::string& operation, const std::string& side) {
    const auto run = run_operation(operation, side == "ours" ? Side::Ours : Side::Floor);
    std::printf("%.9f %.6f %s\n", run.seconds, run.cpu_seconds, run.summary.c_str());
    return 0;
}

double load_average() {
    double load = 0;
    std::ifstream("/proc/loadavg") >> load;
    return load;
}

std::string sqlite_options() {
    std::string text;
    for (int i = 0; const char* option = sqlite3_compileoption_get(i); ++i) {
        if (!text.empty()) text += " ";
        text += option;
    }
    return text;
}

std::vector<std::string> home_environment(const fs::path& home) {
    return {"QOV_HOME=" + home.string(), "OWL=bench", "LIVE=1"};
}

class Driver {
public:
    Driver(fs::path self, int rounds) : self_(std::move(self)), rounds_(rounds) {}

    // One operation in fresh child processes, ours then the floor, round after round.
    Series operation(const std::string& name, const fs::path& home, std::size_t perches, std::size_t units,
                     const std::string& unit, const std::function<void()>& before_each = {}) {
        return compare(name, home, perches, units, unit, {self_.string(), "--child", name, "ours"},
                       {self_.string(), "--child", name, "floor"}, before_each);
    }

    // The floor against itself built with plain SQLite: what the build options are worth.
    Series sqlite_options(const std::string& name, const fs::path& home, std::size_t perches, std::size_t units,
                          const std::string& unit, const std::function<void()>& before_each = {}) {
        return compare(name, home, perches, units, unit, {self_.string(), "--child", name, "floor"},
                       {QOV_FLOOR_PLAIN_SQLITE_BINARY, "--child", name, "floor"}, before_each);
    }

    // Two command lines that each run one operation and print its time and
    // summary, interleaved round after round; the first counts as "ours".
    Series compare(const std::string& name, const fs::path& home, std::size_t perches, std::size_t units,
                   const std::string& unit, const std::vector<std::string>& first,
                   const std::vector<std::string>& second, const std::function<void()>& before_each) {
        Series series;
        series.operation = name;
        series.perches = perches;
        series.units = units;
        series.unit = unit;
        // A first run of each side, not counted, brings the home into the
        // page, inode and directory caches alike for both sides. Sends need
        // none: they write, and each starts from a reset perch.
        if (!before_each) {
            for (const auto* command : {&first, &second}) run_child(*command, home_environment(home), false);
        }
        for (int round = 0; round < rounds_; ++round) {
            for (const bool is_first : {true, false}) {
                if (before_each) before_each();
                const auto run = run_child(is_first ? first : second, home_environment(home), true);
                if (run.exit_status != 0) throw std::runtime_error(name + " child failed: " + run.output);
                // "wall cpu summary": the operation's own times, start-up excluded.
                const auto first_space = run.output.find(' ');
                const auto second_space = run.output.find(' ', first_space + 1);
                const double seconds = std::stod(run.output.substr(0, first_space));
                const double cpu_seconds = std::stod(run.output.substr(first_space + 1, second_space - first_space - 1));
                std::string summary = run.output.substr(second_space + 1);
                while (!summary.empty() && summary.back() == '\n') summary.pop_back();
                (is_first ? series.ours_seconds : series.floor_seconds).push_back(seconds);
                (is_first ? series.ours_cpu_seconds : series.floor_cpu_seconds).push_back(cpu_seconds);
                (is_first ? series.ours_rss_kilobytes : series.floor_rss_kilobytes).push_back(run.peak_rss_kilobytes);
                (is_first ? series.ours_summary : series.floor_summary) = summary;
            }
        }
        std::cerr << "  " << name << " at " << perches << ": ratio " << series.ratio() << "\n";
        return series;
    }

    // A whole process from start to reaped: `owl list --json` against the floor's executable.
    Series process(const std::string& name, const fs::path& home, std::size_t perches, int repeats) {
        Series series;
        series.operation = name;
        series.perches = perches;
        series.unit = "run";
        for (int round = 0; round < repeats; ++round) {
            const bool last = round + 1 == repeats;
            const auto ours = run_child({QOV_OWL_BINARY, "list", "--json"}, home_environment(home), last);
            const auto floor = run_child({QOV_FLOOR_LIST_BINARY}, home_environment(home), last);
            if (ours.exit_status != 0 || floor.exit_status != 0) throw std::runtime_error(name + " failed");
            series.ours_seconds.push_back(ours.wall_seconds);
            series.floor_seconds.push_back(floor.wall_seconds);
            series.ours_cpu_seconds.push_back(ours.cpu_seconds);
            series.floor_cpu_seconds.push_back(floor.cpu_seconds);
            series.ours_rss_kilobytes.push_back(ours.peak_rss_kilobytes);
            series.floor_rss_kilobytes.push_back(floor.peak_rss_kilobytes);
            if (last) {
                series.ours_summary = std::to_string(ours.output.size()) + " bytes";
                series.floor_summary = std::to_string(floor.output.size()) + " bytes";
            }
        }
        std::cerr << "  " << name << " at " << perches << ": ours " << series.ours_median() * 1e3 << " ms, floor "
                  << series.floor_median() * 1e3 << " ms\n";
        return series;
    }

private:
    fs::path self_;
    int rounds_;
};

const Series* find(const std::vector<Series>& all, const std::string& operation, std::size_t perches) {
    for (const auto& series : all) {
        if (series.operation == operation && series.perches == perches) return &series;
    }
    return nullptr;
}

// Spread of the cost per perch across the home sizes: largest over smallest,
// minus one; of our side, or of the floor's.
double spread(const std::vector<Series>& all, const std::string& operation, const std::vector<std::size_t>& sizes,
              bool floor) {
    double low = 0;
    double high = 0;
    for (const std::size_t size : sizes) {
        const Series* series = find(all, operation, size);
        if (series == nullptr) continue;
        const double per_perch = (floor ? series->floor_median() : series->ours_median()) / static_cast<double>(size);
        low = low == 0 ? per_perch : std::min(low, per_perch);
        high = std::max(high, per_perch);
    }
    return low == 0 ? 0 : high / low - 1;
}

std::vector<Target> targets(const std::vector<Series>& all, const std::vector<std::size_t>& sizes) {
    std::vector<Target> list;
    const auto ratio_target = [&](const std::string& operation, std::size_t perches, const std::string& label) {
        if (const Series* series = find(all, operation, perches)) {
            char note[64];
            std::snprintf(note, sizeof note, "CPU time ratio %.3f", series->cpu_ratio());
            list.push_back({label, series->ratio(), 1.05, "x floor", series->ratio() <= 1.05, note});
        }
    };
    ratio_target("list", 1000, "list at N = 1000 within 1.05x of the floor");
    ratio_target("doctor", 1000, "doctor at N = 1000 within 1.05x of the floor");
    ratio_target("send", 0, "send within 1.05x of the floor");
    if (sizes.size() > 1) {
        for (const char* operation : {"list", "doctor"}) {
            const double value = spread(all, operation, sizes, false);
            char note[64];
            std::snprintf(note, sizeof note, "the floor's spread: %.1f %%", spread(all, operation, sizes, true) * 100);
            list.push_back({std::string(operation) + " cost per perch flat within 10 % from N = " +
                                std::to_string(sizes.front()) + " to " + std::to_string(sizes.back()),
                            value * 100, 10, "%", value <= 0.10, note});
        }
    }
    if (const Series* series = find(all, "list", sizes.back())) {
        const double difference = static_cast<double>(series->ours_rss() - series->floor_rss()) / 1024;
        list.push_back({"list peak RSS at N = " + std::to_string(sizes.back()) + " within 2 MB of the floor's",
                        difference, 2, "MB above", difference <= 2,
                        "ours " + std::to_string(series->ours_rss()) + " KB, the floor's " +
                            std::to_string(series->floor_rss()) + " KB"});
    }
    if (const Series* series = find(all, "owl list process", 0)) {
        const double difference = (series->ours_median() - series->floor_median()) * 1e3;
        char note[64];
        std::snprintf(note, sizeof note, "ours %.2f ms, the floor's %.2f ms", series->ours_median() * 1e3,
                      series->floor_median() * 1e3);
        list.push_back({"owl list on an empty home within 2 ms of the floor's process", difference, 2, "ms above",
                        difference <= 2, note});
    }
    return list;
}

int driver_main(const Options& options) {
    if (!options.generate.empty()) {
        // The generator exits at once: its parent (the shell) stands in for a living owl.
        Pids pids = pick_pids();
        pids.live.front() = static_cast<std::uint32_t>(::getppid());
        generate_home(options.generate, HomeShape{.seed = options.seed, .perches = options.sizes.front()}, pids);
        reset_offline_perch(options.generate, send_target, 5);
        return 0;
    }
    const fs::path self = fs::read_symlink("/proc/self/exe");
    fs::create_directories(options.work);
    const fs::path work = fs::absolute(options.work);
    RunContext context;
    context.seed = options.seed;
    context.rounds = options.rounds;
    context.load_before = load_average();
    context.sqlite_version = sqlite3_libversion();
    context.sqlite_options = sqlite_options();
    const Pids pids = pick_pids();
    Driver driver(self, options.rounds);
    std::vector<Series> all;
    std::vector<Series> effects;  // the vendored SQLite build against a plain one, both on the floor

    for (const std::size_t perches : options.sizes) {
        const fs::path home = work / ("home-" + std::to_string(perches));
        std::cerr << "generating " << perches << " perches in " << home << "\n";
        generate_home(home, HomeShape{.seed = options.seed, .perches = perches}, pids);
        // What the generator wrote goes to disk now, not while a side runs.
        ::sync();
        if (options.wants("list")) all.push_back(driver.operation("list", home, perches, perches, "perch"));
        if (options.wants("doctor")) all.push_back(driver.operation("doctor", home, perches, perches, "perch"));
        if (perches == 1000 && options.wants("spools")) {
            all.push_back(driver.operation("spools", home, perches, perches, "perch"));
        }
        if (perches == 1000 && options.wants("sqlite")) {
            effects.push_back(driver.sqlite_options("list", home, perches, perches, "perch"));
        }
        if (perches == 1000 && options.wants("process")) {
            all.push_back(driver.process("owl list process", home, perches, options.rounds * 3));
        }
        fs::remove_all(home);
    }

    if (options.wants("send")) {
        const fs::path send_home = work / "home-send";
        generate_home(send_home, HomeShape{.seed = options.seed, .perches = 100}, pids);
        ::sync();
        const auto reset = [&] {
            reset_offline_perch(send_home, send_target, 5);
            ::sync();
        };
        all.push_back(driver.operation("send", send_home, 0, sends_per_run, "send", reset));
        if (options.wants("sqlite")) effects.push_back(driver.sqlite_options("send", send_home, 0, sends_per_run, "send", reset));
        fs::remove_all(send_home);
    }
    if (options.wants("empty")) {
        const fs::path empty_home = work / "home-empty";
        fs::remove_all(empty_home);
        fs::create_directories(empty_home);
        all.push_back(driver.process("owl list process", empty_home, 0, std::max(25, options.rounds * 5)));
        fs::remove_all(empty_home);
    }

    context.load_after = load_average();
    const auto target_list = targets(all, options.sizes);
    print_report(std::cout, context, all, effects, target_list);
    std::ofstream(options.out) << report_json(context, all, effects, target_list).dump(2) << "\n";
    std::cout << "\nfigures written to " << fs::absolute(options.out).string() << "\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        if (argc == 4 && std::string(argv[1]) == "--child") return child_main(argv[2], argv[3]);
        return driver_main(parse_options(argc, argv));
    } catch (const std::exception& failure) {
        std::cerr << "qov_bench: " << failure.what() << "\n";
        return 1;
    }
}
