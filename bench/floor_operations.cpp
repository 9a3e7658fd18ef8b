/*
 * Runs the floor side of a named operation and condenses what it found into a summary string.
 * run_floor picks the operation by exact name; doctor and spools yield the same row type and so
 * share one counter.
 */
#include "floor.h"
#include "run_summary.h"

#include <stdexcept>
#include <string_view>

namespace qov::bench {

namespace {

std::string list() {
    const auto rows = floor::list(false, false, false);
    std::uint64_t pending = 0;
    // The counts come from COUNT(*) or are 0, so the cast to unsigned never meets a negative
    // value.
    for (const auto& row : rows.online) pending += static_cast<std::uint64_t>(row.pending);
    for (const auto& row : rows.offline) pending += static_cast<std::uint64_t>(row.pending);
    return list_summary(rows.online.size(), rows.offline.size(), pending);
}

std::string rows(const std::vector<floor::DoctorRow>& all) {
    std::size_t warn = 0;
    // Adds 1 for a warn row and 0 for another status, so two warn rows among three give 3 and 2.
    for (const auto& row : all) warn += std::string_view(row.status) == "warn";
    return rows_summary(all.size(), warn);
}

std::string send() {
    int queued = 0;
    for (int i = 0; i < sends_per_run; ++i) {
        // Only Queued counts: a send that finds the target online or without a perch does not
        // raise the figure.
        queued += floor::send(send_target, "bench-sender", message_body(i)) == floor::SendStatus::Queued;
    }
    return queued_summary(queued);
}

}  // namespace

std::string run_floor(const std::string& operation) {
    if (operation == "list") return list();
    if (operation == "doctor") return rows(floor::doctor());
    if (operation == "spools") return rows(floor::check_spools());
    if (operation == "send") return send();
    throw std::runtime_error("unknown operation " + operation);
}

}  // namespace qov::bench
