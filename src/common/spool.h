#pragma once

// The per-perch message spool `spool.db`. Every call opens its own connection
// and closes it before returning.

#include "common/sqlite_connection.h"
#include "common/store_error.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>

namespace qov {

struct SpoolStats {
    std::int64_t messages = 0;
    std::int64_t total_length = 0;  // characters, as SQLite's LENGTH counts text
};

// The perch is `<owlery>/<id>`; `id` is one path component (UTF-8 text, or on
// POSIX the raw bytes of a directory name).
std::expected<SqliteConnection, Error> open_spool(std::string_view id, const std::filesystem::path& owlery);

// May throw ClockBeforeEpoch.
std::expected<void, Error> enqueue_message(std::string_view id, std::string_view from_id, std::string_view body,
                                                const std::filesystem::path& owlery);

// May throw ClockBeforeEpoch.
std::expected<std::int64_t, Error> pending_count(std::string_view id, const std::filesystem::path& owlery);

std::expected<SpoolStats, Error> spool_stats(std::string_view id, const std::filesystem::path& owlery);

// Whole seconds since the Unix epoch, the fraction dropped. Throws
// ClockBeforeEpoch for a time before the epoch.
std::int64_t unix_seconds(std::chrono::system_clock::time_point time);

// Creates or truncates `<owlery_dir()>/<id>/.has-messages`; failures are ignored.
void mark_has_messages(std::string_view id);

}  // namespace qov
