/*
 * Checks the agent registry, an SQLite file named .registry inside the owlery directory, through
 * look-ups by id, removal of one row and the sweep of rows whose process is gone. The fixture
 * makes the owlery, tests put rows in by plain SQL so that odd values can reach the code, and the
 * table is then read back by SQL or through the look-ups. Look-ups turn a failure into "no value",
 * while removal and the sweep return an error, so the failure cases check both kinds of call.
 */
#include "common/registry.h"

#include "support/processes.h"
#include "support/sqlite_file.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace qov {
namespace {

namespace fs = std::filesystem;
using testing::ChildProcess;
using testing::dead_pid;
using testing::SqliteFile;
using testing::TempHome;
using testing::write_text;

// Compared as exact text: sqlite_master keeps the body of the CREATE TABLE statement as it was
// written, so even the line breaks and indentation have to match.
const std::string expected_schema =
    "CREATE TABLE agents (\n"
    "            id TEXT PRIMARY KEY,\n"
    "            address TEXT NOT NULL,\n"
    "            pid INTEGER NOT NULL,\n"
    "            started TEXT NOT NULL\n"
    "        )";

class RegistryTest : public ::testing::Test {
protected:
    // Look-ups create the registry file but not its directory, so the owlery has to exist first.
    // RegistryWithoutOwlery covers the case where it does not.
    RegistryTest() { fs::create_directories(home_.owlery()); }

    fs::path registry_file() const { return home_.owlery() / ".registry"; }

    // Adds a row as a listening owl would; `address` and `pid` are SQL
    // literals so that values of any type can be stored.
    void add_agent(const std::string& id, const std::string& address, const std::string& pid) {
        SqliteFile registry(registry_file());
        // IF NOT EXISTS lets the first call make the table, and leaves alone a table that a test
        // has already made with other column types.
        registry.execute(
            "CREATE TABLE IF NOT EXISTS agents (id TEXT PRIMARY KEY, address TEXT NOT NULL, pid INTEGER NOT NULL, "
            "started TEXT NOT NULL)");
        // Nothing is escaped here, so an id must not contain a single quote; a text address or pid
        // brings its own quotes.
        registry.execute("INSERT INTO agents VALUES ('" + id + "', " + address + ", " + pid + ", 'now')");
    }

    // A set, so that comparisons do not depend on the order in which SQLite returns the rows.
    std::set<std::string> registered_ids() {
        std::set<std::string> ids;
        for (const auto& row : SqliteFile(registry_file()).rows("SELECT id FROM agents")) ids.insert(row[0].value());
        return ids;
    }

    TempHome home_;
};

TEST_F(RegistryTest, LookupsWithoutARegistryCreateAnEmptyOne) {
    EXPECT_EQ(registry_address("owl", home_.owlery()), std::nullopt);
    ASSERT_TRUE(fs::is_regular_file(registry_file()));
    // The second look-up meets the file that the first one made, so both the creating and the
    // reopening path give no value.
    EXPECT_EQ(registry_pid("owl", home_.owlery()), std::nullopt);

    SqliteFile registry(registry_file());
    EXPECT_EQ(registry.text("SELECT sql FROM sqlite_master WHERE name = 'agents'"), expected_schema);
    EXPECT_EQ(registry.text("PRAGMA journal_mode"), "wal");
    EXPECT_EQ(registry.integer("SELECT COUNT(*) FROM agents"), 0);
}

// Without the fixture nobody has made the owlery, so SQLite cannot create a file in it. The
// look-ups hide that failure and the two removing calls report it.
TEST(RegistryWithoutOwlery, CreatesNothingAndLookupsGiveNoValue) {
    TempHome home;
    EXPECT_EQ(registry_address("owl", home.owlery()), std::nullopt);
    EXPECT_EQ(registry_pid("owl", home.owlery()), std::nullopt);

    const auto removed = registry_remove("owl", home.owlery());
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().database_code(), 14);  // SQLITE_CANTOPEN
    EXPECT_FALSE(remove_stale_agents(home.owlery()));

    // Not even the home directory may appear as a side effect of a failed call.
    EXPECT_FALSE(fs::exists(home.home()));
    EXPECT_TRUE(fs::is_empty(home.root()));
}

TEST_F(RegistryTest, PidMustBeAnIntegerThatFitsInThirtyTwoBits) {
    struct Case {
        const char* id;
        const char* pid;  // SQL literal
        std::optional<std::uint32_t> expected;
    };
    // The pid column has integer affinity: '42' is stored as the integer 42, while 'abc', 1.5 and
    // a blob keep their own types. 4294967295 is 2^32 - 1, the largest value that fits; one more
    // is still a valid SQLite integer but gives no value.
    const std::vector<Case> cases = {
        {"max", "4294967295", 4294967295u},
        {"zero", "0", 0u},
        {"numeric-text-takes-integer-affinity", "'42'", 42u},
        {"negative", "-1", std::nullopt},
        {"too-large", "4294967296", std::nullopt},
        {"text", "'abc'", std::nullopt},
        {"fraction", "1.5", std::nullopt},
        {"blob", "X'01'", std::nullopt},
    };
    for (const auto& test : cases) add_agent(test.id, "'127.0.0.1:1'", test.pid);
    for (const auto& test : cases) {
        SCOPED_TRACE(test.id);
        EXPECT_EQ(registry_pid(test.id, home_.owlery()), test.expected);
        // A sender's one look-up keeps the address when the pid is unreadable.
        const auto listener = registry_listener(Layout::of_owlery(home_.owlery()), test.id);
        ASSERT_TRUE(listener);
        EXPECT_EQ(listener->address, "127.0.0.1:1");
        EXPECT_EQ(listener->pid, test.expected);
    }
}

TEST_F(RegistryTest, AddressMustBeTextAndIdsCompareExactly) {
    // A table without column types, as another program might have made it,
    // keeps an integer address an integer.
    SqliteFile(registry_file())
        .execute("CREATE TABLE agents (id TEXT PRIMARY KEY, address NOT NULL, pid INTEGER NOT NULL, started NOT NULL)");
    add_agent("Owl-A", "'127.0.0.1:5000'", "1");
    // A blob is refused for its storage type, even in a column that accepts anything.
    add_agent("blob", "X'3132372E302E302E313A31'", "1");
    add_agent("integer", "5000", "1");

    EXPECT_EQ(registry_address("Owl-A", home_.owlery()), "127.0.0.1:5000");
    EXPECT_EQ(registry_address("owl-a", home_.owlery()), std::nullopt);
    EXPECT_EQ(registry_pid("OWL-A", home_.owlery()), std::nullopt);
    EXPECT_EQ(registry_address("blob", home_.owlery()), std::nullopt);
    EXPECT_EQ(registry_address("integer", home_.owlery()), std::nullopt);
    // The pid is judged by itself, so a row with an unusable address still gives its pid.
    EXPECT_EQ(registry_pid("integer", home_.owlery()), 1u);

    const auto layout = Layout::of_owlery(home_.owlery());
    EXPECT_EQ(registry_listener(layout, "Owl-A")->address, "127.0.0.1:5000");
    // The listener look-up treats its two values differently: without a text address there is no
    // listener at all, whereas an unreadable pid only leaves the pid empty.
    for (const char* id : {"owl-a", "blob", "integer"}) EXPECT_FALSE(registry_listener(layout, id)) << id;
}

TEST_F(RegistryTest, RemoveDeletesOnlyTheNamedRow) {
    add_agent("a", "'127.0.0.1:1'", "1");
    add_agent("b", "'127.0.0.1:2'", "2");

    // Removing an id that has no row counts as success. "A" is such an id too, because ids differ
    // by case.
    EXPECT_TRUE(registry_remove("missing", home_.owlery()));
    EXPECT_TRUE(registry_remove("A", home_.owlery()));
    EXPECT_EQ(registered_ids(), (std::set<std::string>{"a", "b"}));

    EXPECT_TRUE(registry_remove("a", home_.owlery()));
    EXPECT_EQ(registered_ids(), (std::set<std::string>{"b"}));
}

TEST_F(RegistryTest, RemoveStaleAgentsKeepsLiveAndUnreadableRows) {
    // No registry file exists yet, and sweeping then is a success with nothing to remove.
    EXPECT_TRUE(remove_stale_agents(home_.owlery()));

    // The child has to stay alive until the sweep below has run, so it is a local of the whole
    // test.
    ChildProcess alive;
    add_agent("alive", "'127.0.0.1:1'", std::to_string(alive.pid()));
    add_agent("gone-1", "'127.0.0.1:2'", std::to_string(dead_pid()));
    add_agent("gone-2", "'127.0.0.1:3'", std::to_string(dead_pid()));
    // 0 and 4294967295 fit in 32 bits, so they are readable pids, and the sweep removes their rows
    // as not alive. The three rows after them have no readable pid; the sweep cannot tell whether
    // their owner lives and keeps them.
    add_agent("pid-zero", "'127.0.0.1:4'", "0");
    add_agent("pid-max", "'127.0.0.1:5'", "4294967295");
    add_agent("pid-negative", "'127.0.0.1:6'", "-1");
    add_agent("pid-too-large", "'127.0.0.1:7'", "4294967296");
    add_agent("pid-text", "'127.0.0.1:8'", "'abc'");

    const auto removed = remove_stale_agents(home_.owlery());
    ASSERT_TRUE(removed) << removed.error().text();
    EXPECT_EQ(registered_ids(), (std::set<std::string>{"alive", "pid-negative", "pid-too-large", "pid-text"}));
}

TEST_F(RegistryTest, FileThatIsNotADatabase) {
    // The file has no SQLite header, which SQLite reports as error 26, SQLITE_NOTADB.
    write_text(registry_file(), std::string(4096, 'x'));

    EXPECT_EQ(registry_pid("owl", home_.owlery()), std::nullopt);
    EXPECT_EQ(registry_address("owl", home_.owlery()), std::nullopt);
    const auto removed = registry_remove("owl", home_.owlery());
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().database_code(), 26);
    EXPECT_NE(removed.error().text().find("file is not a database"), std::string::npos) << removed.error().text();
    EXPECT_FALSE(remove_stale_agents(home_.owlery()));
}

}  // namespace
}  // namespace qov
