// Opening a spool: the perch directory, the database file, its connection
// settings and its schema.
//
// Stop may delete a perch, spool included, while other processes have the
// spool open, and the owl may be started again at once. SQLite opens a
// database's journal and shared-memory index by name, after the database
// itself, and deletes them by name, so a connection whose perch was replaced
// meanwhile could pair the old database with the new journal, or delete the
// new journal with the messages in it. Three rules keep the old and the new
// spool apart:
//
// - A new spool appears at its path complete. It is made under a name of its
//   own, switched to the write-ahead journal and given its table, closed, and
//   then linked to "spool.db" in one step; spools are opened without the
//   create flag after that. An empty spool file at the path would be the
//   dangerous one: SQLite writes the first page of an empty database through
//   a rollback journal, and deletes any write-ahead journal beside it,
//   without first checking that the file is still the one at its path.
// - A connection whose database file is no longer the one at its path once it
//   is set up (stop moved the perch away meanwhile) is dropped, and the spool,
//   as it now is, opened again.
// - Spool connections never delete the journal when they close (see
//   keep_journal_on_close).

#include "common/spool.h"

#include "common/database_names.h"

#include "common/set_up_statement.h"
#include "common/store_schema.h"
#include "platform/files.h"
#include "platform/path_text.h"

#include <sqlite3.h>

#include <optional>
#include <string>
#include <system_error>
#include <utility>

namespace qov {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// How often a spool that cannot be opened, or made, is tried before its
// failure counts.
constexpr int attempts_at_opening = 3;

// Creates the perch with its parents when nothing exists there. A directory
// made at the same moment by another process counts as success.
Result<void> ensure_perch(const fs::path& perch) {
    if (auto made = platform::ensure_directory(perch); !made) {
        return std::unexpected(
            Error::io("cannot create perch directory " + platform::path_to_utf8(perch), made.error().cause()));
    }
    return {};
}

// Who opens a spool decides what a missing one means and which name is opened.
enum class Opener {
    draft,   // a spool being made, under a name of its own that no other process knows
    writer,  // the spool itself, made when missing
    owner,   // the spool itself, as its owl reads it: nothing is made
};

// Opens the file and runs the set-up: the journal mode and busy timeout, the
// table, the upgrade of older spools, and for the owner the indexes of its
// reads. A set-up that failed because the file moved away meanwhile fails with
// the moved-database error.
Result<SqliteConnection> open_and_set_up(const fs::path& file, SqliteConnection::OpenMode mode, Opener opener,
                                         Clock::time_point deadline) {
    // The owner opens the spool by its plain name: a reader removes nothing,
    // not even a link planted at one of the names.
    auto connection = SqliteConnection::open(opener == Opener::owner ? file : database_name_to_open(file), mode);
    if (!connection) return connection;
    if (opener != Opener::draft) keep_journal_on_close(*connection);
    if (auto done = set_up_connection(*connection, create_messages_table, deadline); !done) {
        if (database_has_moved(*connection)) return std::unexpected(moved_database_error(file));
        return std::unexpected(std::move(done.error()));
    }
    static_cast<void>(execute_set_up(*connection, upgrade_delivered_column, deadline));
    static_cast<void>(execute_set_up(*connection, upgrade_deferred_column, deadline));
    if (opener == Opener::owner) {
        // An index that cannot be made now (a read-only spool, a lock held
        // too long) only costs speed; a later reader makes it.
        static_cast<void>(execute_set_up(*connection, create_waiting_index, deadline));
        static_cast<void>(execute_set_up(*connection, create_claimed_index, deadline));
    }
    return connection;
}

void remove_database_files(const fs::path& file) {
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        fs::path name = file;
        name += suffix;
        platform::remove_single_file(name);
    }
}

enum class Creation {
    Made,     // a complete spool is at the path, ours or another process's
    Again,    // the perch went away meanwhile: look at it again
    InPlace,  // the file system makes no hard links: create at the path itself
};

// Makes a complete new spool at `file` unless one appears there first.
std::expected<Creation, Error> create_spool_file(const fs::path& file, Clock::time_point deadline) {
    // Unique among the processes and threads creating spools at this moment;
    // a leftover of a killed creator with the same name is cleared first.
    fs::path draft = file;
    draft += platform::path_from_utf8(platform::temporary_name(".new"));
    remove_database_files(draft);
    bool moved = false;
    {
        auto made = open_and_set_up(draft, SqliteConnection::OpenMode::create, Opener::draft, deadline);
        std::expected<void, Error> complete;
        if (!made) {
            complete = std::unexpected(std::move(made.error()));
        } else {
            // The table must be in the file itself, with the journal empty,
            // before the file becomes the spool: the draft's journal is
            // deleted. A draft that moved is given up, and neither it nor
            // its journal is touched again: its names may now be another's.
            moved = database_has_moved(*made);
            if (!moved) complete = made->execute("PRAGMA wal_checkpoint(TRUNCATE)");
            if (moved || !complete) keep_journal_on_close(*made);
        }
        if (!complete) {
            remove_database_files(draft);
            return std::unexpected(std::move(complete.error()));
        }
    }
    if (moved) {
        remove_database_files(draft);
        return Creation::Again;
    }
    const auto linked = platform::create_hard_link(draft, file);
    remove_database_files(draft);
    if (linked || platform::path_exists(file)) return Creation::Made;
    const std::error_code cause = linked.error().cause();
    const bool unsupported = cause == std::errc::operation_not_permitted ||
                             cause == std::errc::operation_not_supported || cause == std::errc::function_not_supported;
    return unsupported ? Creation::InPlace : Creation::Again;
}

// A failure that opening the spool again may cure: the file moved away while
// the connection was set up, or it could not be opened at all, which is also
// what a perch removed at that moment gives. A file that cannot be opened for
// any other reason fails the same way every time, so that is tried a few
// times only.
bool is_passing_failure(const Error& error, int attempt) {
    if (error.database_extended_code() == SQLITE_READONLY_DBMOVED) return true;
    return error.database_code() == SQLITE_CANTOPEN && attempt < attempts_at_opening;
}

Error no_perch(std::string_view id) { return Error(ErrorKind::not_found, "owl " + std::string(id) + " has no perch"); }

// The one road to a spool connection, for writers and the owner alike.
// Nothing only for the owner, when the perch has no spool.
Result<std::optional<SqliteConnection>> open_spool_as(const Layout& layout, std::string_view id, Opener opener) {
    const fs::path perch = layout.perch(id);
    const fs::path file = layout.spool(id);
    const auto deadline = Clock::now() + busy_budget;
    for (int attempt = 1;; ++attempt) {
        auto mode = SqliteConnection::OpenMode::existing;
        // A spool in place implies its perch; only a missing one needs the
        // directory looked at, which keeps the common case to one lookup.
        if (!platform::path_exists(file)) {
            // Without the create flag: a perch removed meanwhile (stop) is
            // not brought back by a reader.
            if (opener == Opener::owner) {
                if (!platform::path_exists(perch)) return std::unexpected(no_perch(id));
                return std::optional<SqliteConnection>();
            }
            if (auto made = ensure_perch(perch); !made) return std::unexpected(std::move(made.error()));
            auto created = create_spool_file(file, deadline);
            if (!created) {
                if (is_passing_failure(created.error(), attempt) && Clock::now() < deadline) continue;
                return std::unexpected(std::move(created.error()));
            }
            if (*created == Creation::Again && attempt < attempts_at_opening && Clock::now() < deadline) continue;
            if (*created != Creation::Made) mode = SqliteConnection::OpenMode::create;
        }
        auto connection = open_and_set_up(file, mode, opener, deadline);
        if (connection && !database_has_moved(*connection)) return std::optional(std::move(*connection));
        if (!connection && !is_passing_failure(connection.error(), attempt)) {
            return std::unexpected(std::move(connection.error()));
        }
        if (Clock::now() >= deadline) {
            if (!connection) return std::unexpected(std::move(connection.error()));
            return std::unexpected(moved_database_error(file));
        }
    }
}

}  // namespace

Result<SqliteConnection> open_spool(const Layout& layout, std::string_view id) {
    auto connection = open_spool_as(layout, id, Opener::writer);
    if (!connection) return std::unexpected(std::move(connection.error()));
    auto& spool = *connection;
    // Only the owner is ever answered with no spool: a writer makes one.
    if (!spool) return std::unexpected(Error(ErrorKind::not_found, "owl " + std::string(id) + " has no spool"));
    return std::move(*spool);
}

Result<std::optional<SqliteConnection>> open_existing_spool(const Layout& layout, std::string_view id) {
    return open_spool_as(layout, id, Opener::owner);
}

}  // namespace qov
