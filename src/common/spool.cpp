#include "common/spool.h"

#include "common/home.h"
#include "common/set_up_statement.h"
#include "platform/platform.h"

#include <string>
#include <system_error>
#include <utility>

namespace qov {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view insert_message =
    "INSERT INTO messages (from_id, body, created_at, ttl_seconds, deferred) VALUES (?1, ?2, ?3, ?4, 0)";

// The expiry second itself still counts as pending.
constexpr std::string_view count_pending =
    "SELECT COUNT(*) FROM messages WHERE delivered = 0 AND (ttl_seconds <= 0 OR created_at + ttl_seconds >= ?1)";

constexpr std::string_view count_messages = "SELECT COUNT(*) FROM messages";
constexpr std::string_view sum_body_lengths = "SELECT COALESCE(SUM(LENGTH(body)), 0) FROM messages";

fs::path perch_of(std::string_view id, const fs::path& owlery) { return owlery / platform::path_from_utf8(id); }

// Runs an aggregate query and reads its single value.
std::expected<std::int64_t, Error> read_count(SqliteStatement& statement) {
    auto row = statement.step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return 0;
    return statement.column_int64(0);
}

std::expected<std::int64_t, Error> single_count(SqliteConnection& connection, std::string_view sql) {
    auto statement = connection.prepare(sql);
    if (!statement) return std::unexpected(std::move(statement.error()));
    return read_count(*statement);
}

std::string describe_time_before_epoch(std::chrono::nanoseconds before) {
    const auto whole = before.count() / 1'000'000'000;
    auto fraction = std::to_string(before.count() % 1'000'000'000);
    fraction.insert(0, 9 - fraction.size(), '0');
    return "the system time is " + std::to_string(whole) + "." + fraction + " seconds before 1970-01-01 00:00:00 UTC";
}

}  // namespace

std::int64_t unix_seconds(std::chrono::system_clock::time_point time) {
    const auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch());
    if (since_epoch.count() < 0) throw ClockBeforeEpoch(describe_time_before_epoch(-since_epoch));
    return std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
}

std::expected<void, Error> enqueue_message(std::string_view id, std::string_view from_id, std::string_view body,
                                                const fs::path& owlery) {
    auto connection = open_spool(id, owlery);
    if (!connection) return std::unexpected(std::move(connection.error()));
    const std::int64_t now = unix_seconds(std::chrono::system_clock::now());

    auto statement = connection->prepare(insert_message);
    if (!statement) return std::unexpected(std::move(statement.error()));
    std::expected<void, Error> bound = statement->bind_text(1, from_id);
    if (bound) bound = statement->bind_text(2, body);
    if (bound) bound = statement->bind_int64(3, now);
    if (bound) bound = statement->bind_int64(4, 0);
    if (!bound) return bound;
    if (auto inserted = statement->step(); !inserted) return std::unexpected(std::move(inserted.error()));
    move_journal_into_database(*connection);

    mark_has_messages(id);
    return {};
}

std::expected<std::int64_t, Error> pending_count(std::string_view id, const fs::path& owlery) {
    auto connection = open_spool(id, owlery);
    if (!connection) return std::unexpected(std::move(connection.error()));
    const std::int64_t now = unix_seconds(std::chrono::system_clock::now());

    auto statement = connection->prepare(count_pending);
    if (!statement) return std::unexpected(std::move(statement.error()));
    if (auto bound = statement->bind_int64(1, now); !bound) return std::unexpected(std::move(bound.error()));
    return read_count(*statement);
}

std::expected<SpoolStats, Error> spool_stats(std::string_view id, const fs::path& owlery) {
    auto connection = open_spool(id, owlery);
    if (!connection) return std::unexpected(std::move(connection.error()));

    auto messages = single_count(*connection, count_messages);
    if (!messages) return std::unexpected(std::move(messages.error()));
    auto total_length = single_count(*connection, sum_body_lengths);
    if (!total_length) return std::unexpected(std::move(total_length.error()));
    return SpoolStats{*messages, *total_length};
}

// Callers store into the owlery of the current home, so resolving it here finds
// the perch just written. An owlery that cannot be resolved would already have
// stopped the caller before the spool was opened; the marker is then skipped
// like any other failed write.
void mark_has_messages(std::string_view id) {
    const auto owlery = owlery_dir();
    if (!owlery) return;
    static_cast<void>(platform::write_own_file(perch_of(id, *owlery) / ".has-messages", ""));
}

}  // namespace qov
