#include "common/message_insert.h"

#include <utility>

namespace qov {

Result<std::int64_t> insert_message_row(SqliteConnection& connection, SqliteStatement& insert, std::string_view from,
                                        std::string_view body, std::int64_t created_at) {
    // A failed step ends the caller's batch, so a reset here never has an
    // earlier failure to report.
    insert.reset();
    Result<void> bound = insert.bind_text(1, from);
    if (bound) bound = insert.bind_text(2, body);
    if (bound) bound = insert.bind_int64(3, created_at);
    if (bound) bound = insert.bind_int64(4, 0);
    if (!bound) return std::unexpected(std::move(bound.error()));
    if (auto done = insert.step(); !done) return std::unexpected(std::move(done.error()));
    return connection.last_insert_rowid();
}

}  // namespace qov
