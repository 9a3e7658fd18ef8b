#pragma once

// The per-perch message spool `spool.db`. Every call opens its own connection
// and closes it before returning.

#include "common/layout.h"
#include "common/sqlite_connection.h"
#include "platform/error.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace qov {

struct SpoolStats {
    std::int64_t messages = 0;
    std::int64_t total_length = 0;  // characters, as SQLite's LENGTH counts text
};

// The perch is `<owlery>/<id>`; `id` is one path component (UTF-8 text, or on
// POSIX the raw bytes of a directory name).
Result<SqliteConnection> open_spool(const Layout& layout, std::string_view id);

// The spool as the owl that owns it opens it: nothing is made, and the
// indexes of the owner's reads are added. Nothing when the perch has no spool
// (an owl without a spool has no messages); a not_found error "owl ID has no
// perch" when there is no perch.
Result<std::optional<SqliteConnection>> open_existing_spool(const Layout& layout, std::string_view id);

// Stores the message and sets the perch's `.has-messages` marker. Fails with
// an error of kind clock when the system clock reads before the Unix epoch.
Result<void> enqueue_message(const Layout& layout, std::string_view id, std::string_view from_id,
                             std::string_view body);

// What enqueue_message_unless_stored did.
enum class KeyedEnqueue {
    stored,          // the message is now in the spool
    already_stored,  // its key was there: the listener that took it stored it
};

// Stores the message as enqueue_message does, unless the spool already holds
// its message key (see message_keys.h) from `keyed_since` on (whole seconds
// since the epoch): a sender whose listener ended before acknowledging finds
// out so whether the listener stored the message first.
Result<KeyedEnqueue> enqueue_message_unless_stored(const Layout& layout, std::string_view id, std::string_view from_id,
                                                   std::string_view body, std::string_view key,
                                                   std::int64_t keyed_since);

// Messages not yet delivered and not expired. Fails with an error of kind
// clock when the system clock reads before the Unix epoch.
Result<std::int64_t> pending_count(const Layout& layout, std::string_view id);

Result<SpoolStats> spool_stats(const Layout& layout, std::string_view id);

// Whole seconds since the Unix epoch, the fraction dropped. A time before the
// epoch is an error of kind clock: "System clock before UNIX epoch: ...".
Result<std::int64_t> unix_seconds(std::chrono::system_clock::time_point time);

// Creates or truncates the perch's `.has-messages`; failures are ignored.
void mark_has_messages(const Layout& layout, std::string_view id);

}  // namespace qov
