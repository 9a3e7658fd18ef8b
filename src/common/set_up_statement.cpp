#include "common/set_up_statement.h"

#include <sqlite3.h>

#include <algorithm>
#include <thread>

namespace qov {

std::expected<void, StoreError> execute_set_up(SqliteConnection& connection, std::string_view sql,
                                               std::chrono::steady_clock::time_point deadline) {
    // Short pauses first: the other process usually needs well under a
    // millisecond to finish the switch it is making.
    std::chrono::milliseconds pause{1};
    while (true) {
        auto done = connection.execute(sql);
        if (done || done.error().code != SQLITE_BUSY) return done;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return done;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, std::chrono::milliseconds{50});
    }
}

}  // namespace qov
