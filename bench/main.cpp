// qov_bench: every command against its cost floor. Builds synthetic homes,
// runs ours and the floor interleaved in fresh child processes, and writes a
// table to standard output and the figures as JSON.
//
//   qov_bench [--out FILE] [--work DIR] [--rounds R] [--seed S] [--sizes 100,1000,10000]
//             [--only list,doctor,spools,process,send,empty,sqlite]
//   qov_bench --generate HOME [--sizes N] [--seed S]      one home only, for profiling
//   QOV_HOME=HOME qov_bench --child OPERATION ours|floor [REPEAT]  one side, REPEAT runs

#include "comparison.h"
#include "operations.h"
#include "report.h"
#include "run_summary.h"
#include "synthetic_home.h"

#include <sqlite3.h>

#include <unistd.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <stdexcept>
#include <string>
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

// In the child: the operation `repeat` times, each from the home as
// generated, then the time of one run (the mean) and what it found, on one
// line. Repeating keeps a sample of a small home long enough to be measured
// as steadily as one of a large home.
int child_main(const std::string& operation, const std::string& side, int repeat) {
    OperationRun total;
    for (int i = 0; i < repeat; ++i) {
        if (i > 0) {
            if (const char* home = std::getenv("QOV_HOME")) clear_spool_companions(home);
            ::sync();
        }
        const auto run = run_operation(operation, side == "ours" ? Side::Ours : Side::Floor);
        total.seconds += run.seconds;
        total.cpu_seconds += run.cpu_seconds;
        total.summary = run.summary;
    }
    std::printf("%.9f %.6f %s\n", total.seconds / repeat, total.cpu_seconds / repeat, total.summary.c_str());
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

// Fresh child processes of this program, one operation each, run `repeat` times.
std::vector<std::string> child_command(const fs::path& self, const std::string& operation, const char* side,
                                       int repeat = 1) {
    return {self.string(), "--child", operation, side, std::to_string(repeat)};
}

// Runs the comparisons' rounds interleaved: round r of every comparison before
// round r + 1 of any, so that all of them meet the same machine load.
void run_interleaved(std::vector<Comparison>& comparisons, int rounds) {
    for (auto& comparison : comparisons) comparison.warm_up();
    for (int round = 0; round < rounds; ++round) {
        for (auto& comparison : comparisons) comparison.run_round();
        std::cerr << "  round " << round + 1 << " of " << rounds << " done\n";
    }
}

Series new_series(const std::string& operation, std::size_t perches, std::size_t units, const std::string& unit) {
    Series series;
    series.operation = operation;
    series.perches = perches;
    series.units = units;
    series.unit = unit;
    return series;
}

const Series* find(const std::vector<Series>& all, const std::string& operation, std::size_t perches) {
    for (const auto& series : all) {
        if (series.operation == operation && series.perches == perches) return &series;
    }
    return nullptr;
}

// Spread of the cost per perch across the home sizes: largest over smallest,
// minus one; of our side, or of the floor's. Each size's fastest round is
// taken: the rounds' times swing by a third when the machine is shared, by
// the same amount on both sides, which would hide how the cost grows.
double spread(const std::vector<Series>& all, const std::string& operation, const std::vector<std::size_t>& sizes,
              bool floor) {
    double low = 0;
    double high = 0;
    for (const std::size_t size : sizes) {
        const Series* series = find(all, operation, size);
        if (series == nullptr) continue;
        const double per_perch = (floor ? series->floor_best() : series->ours_best()) / static_cast<double>(size);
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
            std::snprintf(note, sizeof note, "fastest rounds; the floor's spread: %.1f %%",
                          spread(all, operation, sizes, true) * 100);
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
    std::vector<Series> all;
    std::vector<Series> effects;  // the vendored SQLite build against a plain one, both on the floor

    // Every home size at once: list and doctor of all sizes are measured in
    // the same rounds, so that their costs per perch can be compared.
    std::vector<fs::path> homes;
    std::vector<Comparison> scaling;
    for (const std::size_t perches : options.sizes) {
        const fs::path home = work / ("home-" + std::to_string(perches));
        std::cerr << "generating " << perches << " perches in " << home << "\n";
        generate_home(home, HomeShape{.seed = options.seed, .perches = perches}, pids);
        homes.push_back(home);
        const auto fresh = [home] {
            clear_spool_companions(home);
            ::sync();  // what the reset wrote goes to disk now, not while a side runs
        };
        // About a thousand perches' work per sample at every size.
        const int repeat = static_cast<int>(std::max<std::size_t>(1, 1000 / std::max<std::size_t>(1, perches)));
        for (const char* operation : {"list", "doctor"}) {
            if (!options.wants(operation)) continue;
            scaling.emplace_back(new_series(operation, perches, perches, "perch"), home,
                                 child_command(self, operation, "ours", repeat),
                                 child_command(self, operation, "floor", repeat), fresh);
        }
    }
    ::sync();
    std::cerr << "list and doctor at every size\n";
    run_interleaved(scaling, options.rounds);
    for (const auto& comparison : scaling) all.push_back(comparison.series());

    // The rest at N = 1000 (or the middle size).
    const std::size_t middle = options.sizes[options.sizes.size() / 2];
    const fs::path home = homes[options.sizes.size() / 2];
    const auto fresh = [home] {
        clear_spool_companions(home);
        ::sync();
    };
    // The doctor's spool check alone, and (second) the SQLite options.
    std::vector<Comparison> extras;
    const bool spools = options.wants("spools");
    if (spools) {
        extras.emplace_back(new_series("spools", middle, middle, "perch"), home, child_command(self, "spools", "ours"),
                            child_command(self, "spools", "floor"), fresh);
    }
    if (options.wants("sqlite")) {
        extras.emplace_back(new_series("list", middle, middle, "perch"), home, child_command(self, "list", "floor"),
                            std::vector<std::string>{QOV_FLOOR_PLAIN_SQLITE_BINARY, "--child", "list", "floor"}, fresh);
    }
    std::cerr << "the doctor's spool check and the SQLite options at " << middle << "\n";
    run_interleaved(extras, options.rounds);
    for (std::size_t i = 0; i < extras.size(); ++i) (spools && i == 0 ? all : effects).push_back(extras[i].series());
    if (options.wants("process")) {
        std::cerr << "owl list as a process at " << middle << "\n";
        all.push_back(compare_processes("owl list process", home, middle, {QOV_OWL_BINARY, "list", "--json"},
                                        {QOV_FLOOR_LIST_BINARY}, options.rounds * 3, fresh));
    }
    for (const auto& generated : homes) fs::remove_all(generated);

    if (options.wants("send")) {
        std::cerr << "send\n";
        const fs::path send_home = work / "home-send";
        generate_home(send_home, HomeShape{.seed = options.seed, .perches = 100}, pids);
        const auto reset = [send_home] {
            reset_offline_perch(send_home, send_target, 5);
            ::sync();
        };
        // Sends write, and each run starts from a reset perch: no warm-up.
        std::vector<Comparison> sends;
        sends.emplace_back(new_series("send", 0, sends_per_run, "send"), send_home, child_command(self, "send", "ours"),
                           child_command(self, "send", "floor"), reset);
        if (options.wants("sqlite")) {
            sends.emplace_back(
                new_series("send", 0, sends_per_run, "send"), send_home, child_command(self, "send", "floor"),
                std::vector<std::string>{QOV_FLOOR_PLAIN_SQLITE_BINARY, "--child", "send", "floor"}, reset);
        }
        for (int round = 0; round < options.rounds; ++round) {
            for (auto& comparison : sends) comparison.run_round();
        }
        all.push_back(sends.front().series());
        if (sends.size() > 1) effects.push_back(sends.back().series());
        fs::remove_all(send_home);
    }
    if (options.wants("empty")) {
        std::cerr << "owl list as a process on an empty home\n";
        const fs::path empty_home = work / "home-empty";
        fs::remove_all(empty_home);
        fs::create_directories(empty_home);
        all.push_back(compare_processes("owl list process", empty_home, 0, {QOV_OWL_BINARY, "list", "--json"},
                                        {QOV_FLOOR_LIST_BINARY}, std::max(25, options.rounds * 5), [] {}));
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
        if ((argc == 4 || argc == 5) && std::string(argv[1]) == "--child") {
            return child_main(argv[2], argv[3], argc == 5 ? std::max(1, std::stoi(argv[4])) : 1);
        }
        return driver_main(parse_options(argc, argv));
    } catch (const std::exception& failure) {
        std::cerr << "qov_bench: " << failure.what() << "\n";
        return 1;
    }
}
