// Reading a large spool: `owl inbox` and `owl inbox --ack` of 100 waiting
// messages behind 1,000 to 100,000 taken ones, against a process that opens
// the spool, runs the owl's SELECT (and one UPDATE), and closes it. Every run
// starts from the same spool file, its indexes made by the first read, which
// is timed on its own.

#include "owl_bench_support.h"
#include "owl_benchmarks.h"
#include "owl_process.h"

#include "comparison.h"
#include "report.h"
#include "run_summary.h"

#include "common/spool.h"

#include <sqlite3.h>

#include <ctime>
#include <stdexcept>

namespace qov::bench {

namespace fs = std::filesystem;

namespace {

constexpr const char* read_target = "read-owl";
constexpr int waiting_rows = 100;

void remove_companions(const fs::path& spool) {
    for (const char* suffix : {"-wal", "-shm"}) fs::remove(spool.string() + suffix);
}

// `taken` delivered rows, then the waiting ones, in the product's table.
void fill_spool(const fs::path& owlery, std::size_t taken) {
    if (!open_spool(Layout::of_owlery(owlery), read_target)) throw std::runtime_error("cannot make the spool");
    sqlite3* spool = open_plain(owlery / read_target / "spool.db");
    execute(spool, "BEGIN");
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(spool,
                       "INSERT INTO messages (from_id, body, created_at, ttl_seconds, delivered) "
                       "VALUES ('bench-sender', ?1, ?2, 0, ?3)",
                       -1, &insert, nullptr);
    for (std::size_t i = 0; i < taken + waiting_rows; ++i) {
        std::string body = message_body(static_cast<int>(i));
        body.pop_back();
        sqlite3_reset(insert);
        sqlite3_bind_text(insert, 1, body.data(), static_cast<int>(body.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int64(insert, 2, static_cast<sqlite3_int64>(::time(nullptr)));
        sqlite3_bind_int64(insert, 3, i < taken ? 1 : 0);
        if (sqlite3_step(insert) != SQLITE_DONE) throw std::runtime_error("cannot fill the spool");
    }
    sqlite3_finalize(insert);
    execute(spool, "COMMIT");
    sqlite3_close(spool);
}

// Everything of the journal in the file itself, so the file alone is the spool.
void checkpoint(const fs::path& spool_file) {
    sqlite3* spool = open_plain(spool_file);
    execute(spool, "PRAGMA wal_checkpoint(TRUNCATE)");
    sqlite3_close(spool);
    remove_companions(spool_file);
}

}  // namespace

std::vector<Figure> read_benchmark(const OwlSideSettings& settings, nlohmann::json& raw) {
    std::vector<Figure> figures;
    std::vector<Series> all;
    std::vector<double> inbox_times;
    std::vector<double> ack_times;
    for (const std::size_t taken : settings.taken_rows) {
        const fs::path home = settings.work / ("owl-read-" + std::to_string(taken));
        fresh_home(home);
        const fs::path owlery = owlery_of(home);
        fill_spool(owlery, taken);
        const fs::path spool_file = owlery / read_target / "spool.db";
        checkpoint(spool_file);
        const auto environment = home_environment(home);
        const std::vector<std::string> inbox = {QOV_OWL_BINARY, "inbox", "--id", read_target};
        // The first read of a spool made without the owl's indexes makes them.
        const auto first = std::chrono::steady_clock::now();
        OwlProcess first_read(inbox, owl_environment(home.string()));
        if (first_read.wait() != 0) throw std::runtime_error("the first read failed");
        const double first_seconds = seconds_since(first);
        checkpoint(spool_file);
        const fs::path template_file = spool_file.string() + ".template";
        fs::copy_file(spool_file, template_file, fs::copy_options::overwrite_existing);
        const auto restore = [&] {
            remove_companions(spool_file);
            fs::copy_file(template_file, spool_file, fs::copy_options::overwrite_existing);
        };
        const std::string perch = (owlery / read_target).string();
        auto plain = compare_processes("owl inbox", home, taken, inbox, {QOV_FLOOR_OWL_BINARY, "read", perch, "100"},
                                       settings.read_repeats, restore);
        auto ack =
            compare_processes("owl inbox --ack", home, taken, {QOV_OWL_BINARY, "inbox", "--id", read_target, "--ack"},
                              {QOV_FLOOR_OWL_BINARY, "read", perch, "100", "ack"}, settings.read_repeats, restore);
        fs::remove_all(home);
        // Growth is judged on each size's fastest run: a shared machine slows
        // whole stretches of runs down, which would hide how the cost grows.
        inbox_times.push_back(plain.ours_best());
        ack_times.push_back(ack.ours_best());
        const std::string rows = std::to_string(taken) + " taken";
        for (const Series* series : {&plain, &ack}) {
            const double ratio = series->ratio();
            figures.push_back({"read", series->operation + ", " + rows, series->ours_median() * 1e3,
                               series->floor_median() * 1e3, "ms", "at most 1.5x the floor", ratio <= 1.5,
                               "ratio " + std::to_string(ratio) + " (median of per-run ratios)"});
        }
        figures.push_back({"read", "first read, making the indexes, " + rows, first_seconds * 1e3, 0, "ms", "", true,
                           "once per spool"});
        all.push_back(std::move(plain));
        all.push_back(std::move(ack));
    }
    raw["read"] = report_json({}, all, {}, {})["measurements"];
    for (const auto* times : {&inbox_times, &ack_times}) {
        const double growth = times->back() / times->front();
        figures.push_back({"read",
                           std::string(times == &inbox_times ? "owl inbox" : "owl inbox --ack") + " at " +
                               std::to_string(settings.taken_rows.back()) + " over " +
                               std::to_string(settings.taken_rows.front()) + " taken rows",
                           growth, 0, "x", "flat: at most 1.1x", growth <= 1.1, "fastest runs"});
    }
    return figures;
}

}  // namespace qov::bench
