// The first open of a spool or of the registry switches the new database to
// the write-ahead journal, which writes the file's header. While another
// process holds the write lock on the new file (it is creating the same
// database), that switch must wait as any statement waits for a lock, not
// fail at once with "database is locked".

#include "common/registry.h"
#include "common/spool.h"
#include "support/sqlite_file.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>

namespace qov::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct FirstOpen {
    std::string name;
    fs::path (*database)(const TempHome& home);
    std::expected<void, Error> (*use)(const TempHome& home);
};

void PrintTo(const FirstOpen& store, std::ostream* out) { *out << store.name; }

class FirstOpenWhileCreated : public ::testing::TestWithParam<FirstOpen> {};

TEST_P(FirstOpenWhileCreated, WaitsForTheOtherWriter) {
    TempHome home;
    fs::create_directories(home.perch("owl"));
    const fs::path database = GetParam().database(home);

    // Another process's view: the new file is locked for writing in the
    // rollback journal, as during its own switch to the write-ahead journal,
    // and let go a moment later.
    std::promise<void> locked;
    std::thread other([&] {
        SqliteFile holder(database);
        holder.execute("BEGIN IMMEDIATE");
        locked.set_value();
        std::this_thread::sleep_for(300ms);
        holder.execute("ROLLBACK");
    });
    locked.get_future().wait();

    const auto began = std::chrono::steady_clock::now();
    const auto result = GetParam().use(home);
    const auto waited = std::chrono::steady_clock::now() - began;
    other.join();

    ASSERT_TRUE(result.has_value()) << result.error().text();
    EXPECT_GE(waited, 250ms);
    SqliteFile check(database);
    EXPECT_EQ(check.text("PRAGMA journal_mode"), "wal");
}

INSTANTIATE_TEST_SUITE_P(
    Stores, FirstOpenWhileCreated,
    ::testing::Values(FirstOpen{
                          "spool", [](const TempHome& home) { return home.perch("owl") / "spool.db"; },
                          [](const TempHome& home) { return enqueue_message(home.layout(), "owl", "from", "body"); }},
                      FirstOpen{"registry", [](const TempHome& home) { return home.owlery() / ".registry"; },
                                [](const TempHome& home) { return registry_remove("owl", home.owlery()); }}),
    [](const ::testing::TestParamInfo<FirstOpen>& store) { return store.param.name; });

}  // namespace
}  // namespace qov::testing
