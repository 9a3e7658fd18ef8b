#pragma once

// The one way a message row is stored, by the sender's spool road and by the
// listener alike, so that a row never tells which road it came by.

#include "common/sqlite_connection.h"
#include "platform/error.h"

#include <cstdint>
#include <string_view>

namespace qov {

// Runs `insert`, a statement prepared from insert_message, for one message
// created at `created_at` (whole seconds since the Unix epoch) that never
// expires; the new row's id. The statement may have run before: it is reset
// first.
Result<std::int64_t> insert_message_row(SqliteConnection& connection, SqliteStatement& insert, std::string_view from,
                                        std::string_view body, std::int64_t created_at);

}  // namespace qov
