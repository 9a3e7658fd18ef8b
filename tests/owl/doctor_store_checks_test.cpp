/*
 * These tests cover the doctor's two checks on stored data: the registry of listening agents and
 * the capacity of the perches' message spools. Each fixture owns one temporary home, fills its
 * databases directly, runs a check and compares the rows it returns. The registry check takes a
 * repair flag, so those tests also read the table afterwards to see which entries survived. The
 * spool check has no such flag, but it does create a spool in a perch that lacks one. Two plain
 * tests pin down the rounding and the limits that the spool rows rely on.
 */
#include "owl/doctor.h"
#include "owl/doctor/spool_capacity.h"

#include "common/spool.h"
#include "common/sqlite_connection.h"
#include "owl/doctor_test_fixtures.h"
#include "support/perch_records.h"
#include "support/processes.h"
#include "support/silent_listener.h"
#include "support/sqlite_file.h"
#include "support/tcp_listener.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

namespace qov::testing {
namespace {

namespace fs = std::filesystem;

// Gives each registry test its own home and a second way to look into the database, so that a
// result can be compared with what is really stored and not just with what the check reports.
class RegistryCheck : public ::testing::Test {
protected:
    fs::path registry() const { return home.owlery() / ".registry"; }

    // An agents table without rows, as a listening owl would create it.
    void create_empty_table() const {
        // SQLite creates a missing database file but not a missing directory, so the owlery has to
        // come first.
        fs::create_directories(home.owlery());
        SqliteFile(registry())
            .execute(
                "CREATE TABLE agents (id TEXT PRIMARY KEY, address TEXT NOT NULL, pid INTEGER NOT NULL, "
                "started TEXT NOT NULL)");
    }

    std::vector<std::string> registered_ids() const {
        std::vector<std::string> ids;
        // Sorting by id keeps the expected lists independent of the order in which the tests
        // register their entries.
        for (const auto& row : SqliteFile(registry()).rows("SELECT id FROM agents ORDER BY id")) {
            // A TEXT primary key in SQLite may hold NULL. Such a row would show up as "?" instead
            // of being lost or throwing.
            ids.push_back(row.at(0).value_or("?"));
        }
        return ids;
    }

    bool has_agents_table() const {
        // Asking sqlite_master works on an empty database too, where selecting from agents would
        // fail.
        return SqliteFile(registry()).integer("SELECT COUNT(*) FROM sqlite_master WHERE name = 'agents'") > 0;
    }

    // Byte 18 of a database header is 2 once the file is in WAL mode.
    int journal_format() const {
        // Reads the raw byte instead of asking SQLite, so that the look itself cannot disturb the
        // mode. A value of 1 stands for the rollback journal, and a file too short to hold the
        // byte gives the end-of-file value.
        std::ifstream in(registry(), std::ios::binary);
        in.seekg(18);
        return in.get();
    }

    TempHome home;
};

TEST_F(RegistryCheck, MissingFilePassesAndIsNotCreated) {
    // Repair is on here, and even so the check must not create the file.
    EXPECT_EQ(rows_of(check_registry(home.layout(), true)),
              (std::vector<Row>{{"registry", "pass", "no registry database (normal if never used TCP)"}}));
    EXPECT_FALSE(fs::exists(registry()));
}

TEST_F(RegistryCheck, EmptyFileHasNoTableAndGetsNone) {
    fs::create_directories(home.owlery());
    write_text(registry(), "");

    EXPECT_EQ(rows_of(check_registry(home.layout(), true)),
              (std::vector<Row>{{"registry", "pass", "empty registry (no agents table)"}}));
    // SQLite accepts a file of zero bytes as an empty database. The size shows that the check
    // wrote neither a header nor a table into it, even with repair on.
    EXPECT_EQ(fs::file_size(registry()), 0u);
    EXPECT_FALSE(has_agents_table());
}

TEST_F(RegistryCheck, FileThatIsNoDatabaseCountsAsEmpty) {
    fs::create_directories(home.owlery());
    // A page full of "z" lacks the header SQLite expects, so the table cannot be found. That is
    // reported as an empty registry and passes, unlike a path that cannot be opened at all.
    write_text(registry(), std::string(4096, 'z'));

    EXPECT_EQ(rows_of(check_registry(home.layout(), false)),
              (std::vector<Row>{{"registry", "pass", "empty registry (no agents table)"}}));
}

TEST_F(RegistryCheck, UnopenableRegistryFails) {
    fs::create_directories(registry());  // a directory where the file should be

    // The directory itself is named first, as one the repair removes.
    const auto rows = rows_of(check_registry(home.layout(), false));
    // One obstacle gives two rows: the first names the directory in the way, the second reports
    // that opening failed.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0],
              (Row{"registry:.registry", "fail", "a directory or link stands where the registry keeps its files"}));
    EXPECT_EQ(std::get<0>(rows[1]), "registry");
    EXPECT_EQ(std::get<1>(rows[1]), "fail");
    EXPECT_TRUE(std::get<2>(rows[1]).starts_with("cannot open registry: ")) << std::get<2>(rows[1]);
    // The wording after the prefix is left open, but some reason has to follow it.
    EXPECT_GT(std::get<2>(rows[1]).size(), std::string("cannot open registry: ").size());
}

TEST_F(RegistryCheck, TableWithoutReadableRowsHasNoEntries) {
    create_empty_table();
    EXPECT_EQ(rows_of(check_registry(home.layout(), true)), (std::vector<Row>{{"registry", "pass", "no entries"}}));

    // Neither pid is usable: -1 is negative, and 4294967296 is 2 to the power of 32, one more than
    // 32 unsigned bits can hold. Such rows are left out of the count, and repair leaves them in
    // the table, as the ids below show.
    register_listener(home.owlery(), "negative", "127.0.0.1:1", -1);
    register_listener(home.owlery(), "huge", "127.0.0.1:1", 4294967296);
    EXPECT_EQ(rows_of(check_registry(home.layout(), true)), (std::vector<Row>{{"registry", "pass", "no entries"}}));
    EXPECT_EQ(registered_ids(), (std::vector<std::string>{"huge", "negative"}));
}

TEST_F(RegistryCheck, LiveProcessesBehindAnsweringListenersAreHealthy) {
    ChildProcess first;
    ChildProcess second;
    TcpListener listener_a;
    TcpListener listener_b;
    register_listener(home.owlery(), "a", listener_a.address(), first.pid());
    register_listener(home.owlery(), "b", listener_b.address(), second.pid());

    // An entry is healthy when its process is alive and its address answers. Repair is on, so this
    // also shows that it deletes no healthy entry.
    EXPECT_EQ(rows_of(check_registry(home.layout(), true)),
              (std::vector<Row>{{"registry", "pass", "2 entries, all healthy"}}));
    EXPECT_EQ(registered_ids(), (std::vector<std::string>{"a", "b"}));
    // A plain look: the journal mode is left as the owls set it.
    EXPECT_EQ(journal_format(), 1);
}

TEST_F(RegistryCheck, UnreachableAddressIsStaleButItsLiveRowSurvivesRepair) {
    ChildProcess alive;
    TcpListener listener;
    // All three entries share one live process, so the address alone decides which are stale: one
    // answers, one cannot be parsed and one refuses the connection.
    register_listener(home.owlery(), "healthy", listener.address(), alive.pid());
    register_listener(home.owlery(), "wordy", "not-an-address", alive.pid());
    register_listener(home.owlery(), "refused", "127.0.0.1:" + std::to_string(refused_port()), alive.pid());

    EXPECT_EQ(rows_of(check_registry(home.layout(), false)),
              (std::vector<Row>{{"registry", "warn", "1 alive, 2 stale"}}));
    // The suffix tells that repair ran, not that rows went away. Deletion depends on the process
    // being dead, so entries whose process is alive stay even when their address fails.
    EXPECT_EQ(rows_of(check_registry(home.layout(), true)),
              (std::vector<Row>{{"registry", "warn", "1 alive, 2 stale -- cleaned"}}));
    EXPECT_EQ(registered_ids(), (std::vector<std::string>{"healthy", "refused", "wordy"}));
}

TEST_F(RegistryCheck, AnsweringListenerOfADeadProcessIsStaleAndRepairDeletesIt) {
    ChildProcess alive;
    TcpListener listener;
    // Both entries use the same answering address, so only the pid tells them apart. An answer is
    // not enough, since another process may have taken over the port.
    register_listener(home.owlery(), "dead", listener.address(), dead_pid());
    register_listener(home.owlery(), "live", listener.address(), alive.pid());

    EXPECT_EQ(rows_of(check_registry(home.layout(), false)),
              (std::vector<Row>{{"registry", "warn", "1 alive, 1 stale"}}));
    EXPECT_EQ(registered_ids(), (std::vector<std::string>{"dead", "live"}));

    // The counts describe the table as it was before the cleaning. Only the next call sees the
    // single remaining entry and passes.
    EXPECT_EQ(rows_of(check_registry(home.layout(), true)),
              (std::vector<Row>{{"registry", "warn", "1 alive, 1 stale -- cleaned"}}));
    EXPECT_EQ(registered_ids(), (std::vector<std::string>{"live"}));
    EXPECT_EQ(rows_of(check_registry(home.layout(), true)),
              (std::vector<Row>{{"registry", "pass", "1 entries, all healthy"}}));
}

TEST_F(RegistryCheck, ProbeOfASilentAddressEndsAtItsTimeLimit) {
    ChildProcess alive;
    SilentListener silent;
    // The process behind both entries is alive, so they can turn stale only through a probe that
    // gets no answer.
    register_listener(home.owlery(), "first", silent.address(), alive.pid());
    register_listener(home.owlery(), "second", silent.address(), alive.pid());

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(rows_of(check_registry(home.layout(), false)),
              (std::vector<Row>{{"registry", "warn", "0 alive, 2 stale"}}));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // Each probe waits its 200 ms: both addresses are stale, not alive.
    EXPECT_GE(elapsed, std::chrono::milliseconds(2 * 190));
}

// Builds spools of exact message counts and body sizes without going through the sending code.
class SpoolCheck : public ::testing::Test {
protected:
    // Adds messages with the given body lengths straight into the perch's spool.
    void add_messages(const std::string& id, const std::vector<std::size_t>& lengths) const {
        // Opening also creates the spool and its perch when they are absent, so tests can name a
        // perch they never made. A failed ASSERT ends this helper only, and the calling test goes
        // on.
        auto connection = open_spool(home.layout(), id);
        ASSERT_TRUE(connection.has_value()) << connection.error().text();
        // One transaction spares a commit per message, and if a step fails, closing the connection
        // discards the partial batch.
        ASSERT_TRUE(connection->execute("BEGIN").has_value());
        for (std::size_t length : lengths) {
            auto insert =
                connection->prepare("INSERT INTO messages (from_id, body, created_at) VALUES ('sender', ?1, 0)");
            ASSERT_TRUE(insert.has_value());
            ASSERT_TRUE(insert->bind_text(1, std::string(length, 'x')).has_value());
            ASSERT_TRUE(insert->step().has_value());
        }
        ASSERT_TRUE(connection->execute("COMMIT").has_value());
    }

    TempHome home;
};

TEST(SpoolCapacity, SizeRoundsHalvesToEven) {
    // Exact halves go to the even neighbour: 512 bytes are 0.5 and become 0, 1536 are 1.5 and
    // become 2, 2560 are 2.5 and become 2, 3584 are 3.5 and become 4. One byte more, as in 513 or
    // 2561, rounds up.
    const std::vector<std::pair<std::uint64_t, std::uint64_t>> cases{
        {0, 0},    {511, 0},  {512, 0},  {513, 1},  {1024, 1},     {1535, 1},
        {1536, 2}, {2560, 2}, {2561, 3}, {3584, 4}, {512000, 500}, {512001, 500},
    };
    for (const auto& [length, kilobytes] : cases) EXPECT_EQ(kilobytes_rounded(length), kilobytes) << length;
    // The remainder here is 1023, so the result is rounded up. Adding 512 before dividing would
    // overflow and give a tiny number, so the rounding has to work from the quotient and
    // remainder.
    EXPECT_EQ(kilobytes_rounded(UINT64_MAX), UINT64_MAX / 1024 + 1);
}

TEST(SpoolCapacity, LimitsAreInclusive) {
    // 512000 bytes are 500 times 1024. A spool may hold exactly 100 messages and exactly that many
    // bytes, and passing either limit alone is enough for a warning.
    EXPECT_FALSE(is_over_spool_limits({100, 512000}));
    EXPECT_TRUE(is_over_spool_limits({101, 0}));
    EXPECT_TRUE(is_over_spool_limits({1, 512001}));
    EXPECT_EQ(spool_warning_detail({150, 3000}), "150 messages, 3KB -- consider draining");
}

TEST_F(SpoolCheck, OwleryWithoutPerchesPasses) {
    EXPECT_EQ(rows_of(check_spools(home.layout())),
              (std::vector<Row>{{"spool capacity", "pass", "all spools within limits"}}));
}

TEST_F(SpoolCheck, SpoolAtBothLimitsIsWithinThemAndOneMoreMessageIsOver) {
    // 100 bodies of 5120 bytes make 512000, so both limits are met exactly and neither is passed.
    add_messages("full", std::vector<std::size_t>(100, 5120));
    EXPECT_EQ(rows_of(check_spools(home.layout())),
              (std::vector<Row>{{"spool capacity", "pass", "all spools within limits"}}));

    // An empty body raises the count to 101 and leaves the size alone, so the warning comes from
    // the count.
    add_messages("full", {0});
    EXPECT_EQ(rows_of(check_spools(home.layout())),
              (std::vector<Row>{{"spool:full", "warn", "101 messages, 500KB -- consider draining"}}));
}

TEST_F(SpoolCheck, OverByCountShowsTheRoundedSize) {
    struct Case {
        std::string id;
        std::size_t total;
        std::string detail;
    };
    const std::vector<Case> cases{
        {"kb-1536", 1536, "101 messages, 2KB -- consider draining"},
        {"kb-2560", 2560, "101 messages, 2KB -- consider draining"},
        {"kb-512", 512, "101 messages, 0KB -- consider draining"},
    };
    for (const auto& c : cases) {
        std::vector<std::size_t> lengths(101, 0);
        // The first message carries all the bytes and the other 100 are empty, so the count is
        // over the limit while the total is exactly the size whose rounding is tested.
        lengths.front() = c.total;
        add_messages(c.id, lengths);
    }
    auto rows = rows_of(check_spools(home.layout()));
    // Directory listings have no fixed order, so both sides are sorted before they are compared.
    std::sort(rows.begin(), rows.end());
    std::vector<Row> expected;
    // Each spool over the limits has its own row, and the summary row that passes is then absent.
    for (const auto& c : cases) expected.emplace_back("spool:" + c.id, "warn", c.detail);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(rows, expected);
}

TEST_F(SpoolCheck, OverBySizeAlone) {
    add_messages("big", {512001});
    // A single byte over the limit triggers the warning, though it rounds away: the detail shows
    // 500KB, the same as for a spool exactly at the limit.
    EXPECT_EQ(rows_of(check_spools(home.layout())),
              (std::vector<Row>{{"spool:big", "warn", "1 messages, 500KB -- consider draining"}}));
}

TEST_F(SpoolCheck, PerchWithoutSpoolGetsAnEmptyOneAndFilesAreSkipped) {
    fs::create_directories(home.perch("new"));
    write_text(home.owlery() / ".session-cache", "");

    EXPECT_EQ(rows_of(check_spools(home.layout())),
              (std::vector<Row>{{"spool capacity", "pass", "all spools within limits"}}));
    // Measuring opens the spool, which creates it in a perch that has none. The plain file beside
    // it is not a perch and is passed over.
    EXPECT_TRUE(fs::exists(home.perch("new") / "spool.db"));
    EXPECT_FALSE(fs::exists(home.owlery() / ".session-cache" / "spool.db"));
}

TEST_F(SpoolCheck, UnmeasurableSpoolIsLeftOut) {
    fs::create_directories(home.perch("broken"));
    // The file exists but is no database, so it cannot be measured. It gets no row of its own and
    // does not stop the summary from passing.
    write_text(home.perch("broken") / "spool.db", std::string(4096, 'z'));

    EXPECT_EQ(rows_of(check_spools(home.layout())),
              (std::vector<Row>{{"spool capacity", "pass", "all spools within limits"}}));
}

TEST_F(SpoolCheck, OwleryThatCannotBeListedGivesNoRow) {
    fs::create_directories(home.home());
    write_text(home.owlery(), "");
    const auto rows = check_spools(home.layout());
    // The result is tested directly because rows_of turns an error into an empty list too. Here
    // the call must succeed and still have no rows, not even the summary.
    ASSERT_TRUE(rows.has_value()) << rows.error();
    EXPECT_TRUE(rows->empty());
}

TEST_F(SpoolCheck, PerchNameThatIsNotUnicodeIsNeverReachedThroughItsReplacedName) {
    const fs::path real = home.owlery() / name_that_is_not_unicode("owl-");
    if (!can_create_directory(real)) GTEST_SKIP() << "this file system refuses names that are not Unicode";
    if constexpr (byte_string_paths) {
        // The raw name reaches the real spool.
        add_messages(real.filename().string(), std::vector<std::size_t>(101, 1));
    }
    // Otherwise no id can name this directory exactly, and its spool is left
    // out.
    const auto entries_before = std::distance(fs::directory_iterator(home.owlery()), fs::directory_iterator());

    const auto rows = rows_of(check_spools(home.layout()));
    if constexpr (byte_string_paths) {
        // The row shows the replacement character U+FFFD, written here as its three UTF-8 bytes,
        // while the count of 101 proves that the real spool was read. Its 101 bytes round to 0KB.
        EXPECT_EQ(rows,
                  (std::vector<Row>{{"spool:owl-\xEF\xBF\xBD", "warn", "101 messages, 0KB -- consider draining"}}));
    } else {
        EXPECT_EQ(rows, (std::vector<Row>{{"spool capacity", "pass", "all spools within limits"}}));
        EXPECT_FALSE(fs::exists(real / "spool.db"));
    }
    // No stray perch under the replaced name.
    EXPECT_FALSE(fs::exists(home.owlery() / "owl-\xEF\xBF\xBD"));
    // Catches a stray entry under any name, not just the replaced one tested above.
    EXPECT_EQ(std::distance(fs::directory_iterator(home.owlery()), fs::directory_iterator()), entries_before);
}

}  // namespace
}  // namespace qov::testing
