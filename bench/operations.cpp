#include "operations.h"

#include "floor.h"
#include "owl/doctor.h"
#include "owl/list.h"
#include "owl/send.h"

#include <sqlite3.h>

#include <chrono>
#include <stdexcept>

namespace qov::bench {

namespace {

using Clock = std::chrono::steady_clock;

std::string list_summary(std::size_t online, std::size_t offline, std::uint64_t pending) {
    return "online=" + std::to_string(online) + " offline=" + std::to_string(offline) +
           " pending=" + std::to_string(pending);
}

std::string ours_list() {
    const auto outcome = list_result(false, false, false);
    if (!outcome) throw std::runtime_error(outcome.error());
    std::uint64_t pending = 0;
    for (const auto& row : outcome->online) pending += row.pending;
    for (const auto& row : outcome->offline) pending += row.pending;
    return list_summary(outcome->online.size(), outcome->offline.size(), pending);
}

std::string floor_list() {
    const auto rows = floor::list(false, false, false);
    std::uint64_t pending = 0;
    for (const auto& row : rows.online) pending += static_cast<std::uint64_t>(row.pending);
    for (const auto& row : rows.offline) pending += static_cast<std::uint64_t>(row.pending);
    return list_summary(rows.online.size(), rows.offline.size(), pending);
}

std::string rows_summary(std::size_t rows, std::size_t warn) {
    return "rows=" + std::to_string(rows) + " warn=" + std::to_string(warn);
}

std::string ours_doctor() {
    const auto outcome = doctor_result(false);
    if (!outcome) throw std::runtime_error(outcome.error());
    return rows_summary(outcome->checks.size(), outcome->warn_count);
}

std::string floor_rows(const std::vector<floor::DoctorRow>& rows) {
    std::size_t warn = 0;
    for (const auto& row : rows) warn += std::string_view(row.status) == "warn";
    return rows_summary(rows.size(), warn);
}

std::string ours_spools() {
    const auto rows = check_spools();
    if (!rows) throw std::runtime_error(rows.error());
    std::size_t warn = 0;
    for (const auto& row : *rows) warn += row.status == CheckStatus::Warn;
    return rows_summary(rows->size(), warn);
}

std::string message_body(int index) { return "benchmark message number " + std::to_string(index) + "\n"; }

std::string ours_send() {
    int queued = 0;
    for (int i = 0; i < sends_per_run; ++i) {
        const auto outcome = send_result(send_target, "bench-sender", message_body(i));
        if (!outcome) throw std::runtime_error(outcome.error());
        queued += outcome->status == SendStatus::Queued;
    }
    return "queued=" + std::to_string(queued);
}

std::string floor_send() {
    int queued = 0;
    for (int i = 0; i < sends_per_run; ++i) {
        queued += floor::send(send_target, "bench-sender", message_body(i)) == floor::SendStatus::Queued;
    }
    return "queued=" + std::to_string(queued);
}

std::string dispatch(const std::string& operation, Side side) {
    const bool ours = side == Side::Ours;
    if (operation == "list") return ours ? ours_list() : floor_list();
    if (operation == "doctor") return ours ? ours_doctor() : floor_rows(floor::doctor());
    if (operation == "spools") return ours ? ours_spools() : floor_rows(floor::check_spools());
    if (operation == "send") return ours ? ours_send() : floor_send();
    if (operation == "idle") return "";
    throw std::runtime_error("unknown operation " + operation);
}

}  // namespace

const char* side_name(Side side) { return side == Side::Ours ? "ours" : "floor"; }

OperationRun run_operation(const std::string& operation, Side side) {
    // SQLite's one-time set-up is the same for both sides and not part of
    // any command's cost.
    sqlite3_initialize();
    const auto start = Clock::now();
    std::string summary = dispatch(operation, side);
    const auto elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    return {elapsed, std::move(summary)};
}

}  // namespace qov::bench
