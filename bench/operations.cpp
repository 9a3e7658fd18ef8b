/*
 * Runs one named operation in the current process and returns its wall time, its CPU time and a
 * short text of what it found. run_operation picks the side, and run_ours maps the name to a
 * function that calls the product's own functions in-process. Each of these turns a failed result
 * into a std::runtime_error, so a failed operation leaves as an exception and yields no figures.
 * The summary is built from counts, so that the two sides can be compared as text.
 */
#include "operations.h"

#include "owl/doctor.h"
#include "owl/list.h"
#include "owl/route.h"
#include "run_summary.h"

#include <sqlite3.h>

#include <sys/resource.h>
#include <chrono>
#include <stdexcept>

namespace qov::bench {

namespace {

// Each operation resolves the home itself, as a command does, so that the
// figures include that cost.
std::string list() {
    const auto outcome =
        with_resolved_layout([](const Layout& layout) { return list_result(layout, false, false, false); });
    if (!outcome) throw std::runtime_error(outcome.error().text());
    std::uint64_t pending = 0;
    for (const auto& row : outcome->online) pending += row.pending;
    for (const auto& row : outcome->offline) pending += row.pending;
    return list_summary(outcome->online.size(), outcome->offline.size(), pending);
}

std::string doctor() {
    const auto outcome = with_resolved_home([](const Layout& layout) { return doctor_result(layout, false); });
    if (!outcome) throw std::runtime_error(outcome.error().text());
    return rows_summary(outcome->checks.size(), outcome->warn_count);
}

std::string spools() {
    // The home is resolved once, as the doctor run does before its checks.
    const auto layout = Layout::resolve();
    if (!layout) throw std::runtime_error(layout.error().text());
    const auto rows = check_spools(*layout);
    if (!rows) throw std::runtime_error(rows.error().text());
    std::size_t warn = 0;
    // The comparison adds 1 for a warning and 0 for anything else.
    for (const auto& row : *rows) warn += row.status == CheckStatus::Warn;
    return rows_summary(rows->size(), warn);
}

std::string send() {
    int queued = 0;
    for (int i = 0; i < sends_per_run; ++i) {
        // The layout is resolved again for each message, so the figure holds sends_per_run
        // resolutions, not one.
        const auto outcome = with_resolved_layout(
            [&](const Layout& layout) { return send_result(layout, send_target, "bench-sender", message_body(i)); });
        if (!outcome) throw std::runtime_error(outcome.error().text());
        // A send that succeeds with another status is not an error here; it lowers the count and
        // so shows up in the summary.
        queued += outcome->status == SendStatus::Queued;
    }
    return queued_summary(queued);
}

std::string run_ours(const std::string& operation) {
    if (operation == "list") return list();
    if (operation == "doctor") return doctor();
    if (operation == "spools") return spools();
    if (operation == "send") return send();
    throw std::runtime_error("unknown operation " + operation);
}

}  // namespace

double process_cpu_seconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    // Seconds and microseconds are added apart and need no carry: 1 s 600000 us of user time and 0
    // s 700000 us of system time give 1 + 1.3 = 2.3.
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

const char* side_name(Side side) { return side == Side::Ours ? "ours" : "floor"; }

OperationRun run_operation(const std::string& operation, Side side) {
    // SQLite's one-time set-up is the same for both sides and not part of
    // any command's cost.
    sqlite3_initialize();
    // The CPU reading encloses the wall-clock one and covers all threads of the process, so
    // nothing else should run here meanwhile.
    const double cpu_start = process_cpu_seconds();
    const auto start = std::chrono::steady_clock::now();
    std::string summary = side == Side::Ours ? run_ours(operation) : run_floor(operation);
    const auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return {elapsed, process_cpu_seconds() - cpu_start, std::move(summary)};
}

}  // namespace qov::bench
