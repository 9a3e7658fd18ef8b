// Full disks and denied permissions on every write path. Each case makes one
// kind of system call fail at its first use, then at its second, and so on,
// until the operation no longer reaches the failing use: so every write of
// the operation fails once, wherever it happens (the registry, the spool's
// creation, its journal, the insert, the marker, the session cache).
//
// Send reports an error and never a false success, and the spool is whole and
// usable once the fault is gone. Stop, list and the doctor are best effort:
// they end with an outcome and never crash. replace_file leaves the old
// content and no temporary file behind.

#include "common/spool.h"
#include "injected_fault.h"
#include "owl/doctor.h"
#include "owl/list.h"
#include "owl/listener/perch_claim.h"
#include "owl/route.h"
#include "owl/stop.h"
#include "platform/files.h"
#include "platform/private_file.h"
#include "support/processes.h"
#include "support/sqlite_file.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace qov::testing {
namespace {

namespace fs = std::filesystem;

// Far more uses than any single operation makes: a sweep that reaches this
// without the operation getting past its failing use is itself a failure.
constexpr int most_uses = 400;

struct Fault {
    Call call;
    int error;
};

std::string describe(const Fault& fault) { return to_string(fault.call) + "/" + std::strerror(fault.error); }

void PrintTo(const Fault& fault, std::ostream* out) { *out << describe(fault); }

// The home is resolved inside the faulted run, as a command resolves it, so
// that its directory calls meet the fault too.
Result<SendOutcome> send_in_home(const std::string& target, const std::string& body) {
    return with_resolved_layout([&](const Layout& layout) { return send_result(layout, target, "from", body); });
}

std::string test_name(const ::testing::TestParamInfo<Fault>& info) {
    return to_string(info.param.call) + (info.param.error == ENOSPC ? "_disk_full" : "_permission_denied");
}

// Runs `operation` with the call failing at its first use, then its second,
// and so on, until a run no longer reaches the failing use. `check` looks at
// what each run left, with the fault gone. Returns the number of runs.
int sweep(const Fault& fault, const std::function<void(int run)>& operation,
          const std::function<void(int run)>& check) {
    for (int healthy = 0; healthy < most_uses; ++healthy) {
        bool fired = false;
        {
            InjectedFault injected(fault.call, fault.error, healthy);
            operation(healthy);
            fired = injected.fired();
        }
        check(healthy);
        if (!fired) return healthy + 1;
    }
    ADD_FAILURE() << describe(fault) << ": still failing after " << most_uses << " uses";
    return most_uses;
}

// How often the spool of `id` holds `body`; 0 when it has no spool.
long long copies(const TempHomeInEnvironment& home, const std::string& id, const std::string& body) {
    const fs::path file = home.perch(id) / "spool.db";
    if (!fs::exists(file)) return 0;
    SqliteFile spool(file);
    EXPECT_EQ(spool.text("PRAGMA integrity_check"), "ok") << id;
    if (spool.integer("SELECT COUNT(*) FROM sqlite_master WHERE name = 'messages'") == 0) return 0;
    return spool.integer("SELECT COUNT(*) FROM messages WHERE body = '" + body + "'");
}

class WriteFault : public ::testing::TestWithParam<Fault> {};

// Into a perch without a spool (created under the fault) and into one whose
// spool exists.
TEST_P(WriteFault, SendNeverReportsAFalseSuccess) {
    TempHomeInEnvironment home;
    fs::create_directories(home.perch("kept"));
    ASSERT_TRUE(send_in_home("kept", "first").has_value());

    for (const bool fresh : {true, false}) {
        int refused = 0;
        const auto target = [&](int run) { return fresh ? "fresh" + std::to_string(run) : std::string("kept"); };
        const auto body = [&](int run) { return "message " + std::to_string(run) + (fresh ? " fresh" : " kept"); };
        Result<SendOutcome> result;
        const int runs = sweep(
            GetParam(),
            [&](int run) {
                fs::create_directories(home.perch(target(run)));
                result = send_in_home(target(run), body(run));
            },
            [&](int run) {
                const long long stored = copies(home, target(run), body(run));
                if (result) {
                    EXPECT_EQ(result->status, SendStatus::Queued);
                    EXPECT_EQ(stored, 1) << "reported " << to_text(result->status) << " at use " << run + 1;
                } else {
                    ++refused;
                    EXPECT_NE(result.error().text().find("failed to queue message for " + target(run)),
                              std::string::npos)
                        << result.error().text();
                    EXPECT_LE(stored, 1);
                }
                // Once the fault is gone the spool takes messages again.
                const auto again = send_in_home(target(run), body(run) + " again");
                ASSERT_TRUE(again.has_value()) << again.error().text();
                EXPECT_EQ(copies(home, target(run), body(run) + " again"), 1);
            });
        std::printf("fault %s, %s spool: %d runs, %d sends refused\n", describe(GetParam()).c_str(),
                    fresh ? "new" : "existing", runs, refused);
    }
}

TEST_P(WriteFault, StopListAndDoctorEndWithAnOutcome) {
    TempHomeInEnvironment home;
    const ChildProcess owl;
    const std::string cache = "s1\towl\ns2\tother\n";
    const auto prepare = [&] {
        fs::create_directories(home.perch("owl") / "inbox");
        write_text(home.perch("owl") / "info.json", R"({"owl_id":"owl","started":"t","mode":"m","pid":)" +
                                                        std::to_string(dead_pid()) +
                                                        R"(,"session_id":"s","state":"listener"})");
        write_text(home.perch("owl") / "ready", "");
        write_text(home.perch("owl") / "inbox" / "1.msg", "m");
        write_text(home.owlery() / ".session-cache", cache);
        fs::create_directories(home.home() / "status");
        write_text(home.home() / "status" / ".psyche-wrapper-a.pid", std::to_string(dead_pid()));
        SqliteFile registry(home.owlery() / ".registry");
        registry.execute(
            "CREATE TABLE IF NOT EXISTS agents (id TEXT PRIMARY KEY, address TEXT NOT NULL, pid INTEGER NOT NULL, "
            "started TEXT NOT NULL);"
            "INSERT OR REPLACE INTO agents VALUES ('gone', '127.0.0.1:9', " +
            std::to_string(dead_pid()) + ", 't');");
    };
    prepare();
    ASSERT_TRUE(send_in_home("owl", "waiting").has_value());

    sweep(
        GetParam(),
        [&](int) {
            const auto listed =
                with_resolved_layout([](const Layout& layout) { return list_result(layout, false, false, true); });
            EXPECT_TRUE(listed.has_value());
            const auto diagnosed = with_resolved_home([](const Layout& layout) { return doctor_result(layout, true); });
            ASSERT_TRUE(diagnosed.has_value());
            EXPECT_EQ(diagnosed->pass_count + diagnosed->warn_count + diagnosed->fail_count, diagnosed->checks.size());
            const auto stopped =
                with_resolved_layout([](const Layout& layout) { return stop_result(layout, "owl", false); });
            ASSERT_TRUE(stopped.has_value()) << stopped.error().text();
            EXPECT_EQ(stopped->stopped, std::vector<std::string>{"owl"});
        },
        [&](int) {
            // The cache holds its old or its new content, whole, and no
            // temporary file of the rewrite is left.
            const std::string now = read_text(home.owlery() / ".session-cache");
            EXPECT_TRUE(now == cache || now == "s2\tother\n") << now;
            for (const auto& entry : fs::directory_iterator(home.owlery())) {
                EXPECT_FALSE(entry.path().filename().string().starts_with(".session-cache.tmp")) << entry.path();
            }
            prepare();
        });
}

// The file replaced whole or not at all: the old content stays on any failure
// and the temporary file is removed.
TEST_P(WriteFault, ReplaceFileKeepsTheOldContent) {
    TempHomeInEnvironment home;
    fs::create_directories(home.root() / "dir");
    const fs::path file = home.root() / "dir" / "file";
    write_text(file, "old content");
    sweep(
        GetParam(),
        [&](int) {
            const auto replaced = platform::replace_file(file, "new content");
            if (!replaced) {
                EXPECT_EQ(replaced.error().cause().value(), GetParam().error);
            }
        },
        [&](int) {
            const std::string now = read_text(file);
            EXPECT_TRUE(now == "old content" || now == "new content") << now;
            int entries = 0;
            for ([[maybe_unused]] const auto& entry : fs::directory_iterator(home.root() / "dir")) ++entries;
            EXPECT_EQ(entries, 1);
            write_text(file, "old content");
        });
}

// Whether it worked, and why not, whatever the value.
template <typename T>
Result<void> succeeded(Result<T> result) {
    if (!result) return std::unexpected(result.error());
    return {};
}

// Every road that makes a directory goes through the platform's table, so a
// refused mkdir is reported with its cause on each of them, nothing is left
// half made, and the same call succeeds once the fault is gone.
TEST(DirectoryFault, EveryRoadThatMakesADirectoryReportsTheRefusal) {
    const struct {
        const char* name;
        std::string expected;  // the error's text starts with this, the cause follows
        std::function<Result<void>(const Layout&)> make;
    } roads[] = {
        {"the listener's claim", "cannot create the perch ",
         [](const Layout& layout) { return succeeded(take_claim(layout, "bird")); }},
        {"the listener's perch", "cannot create the perch ",
         [](const Layout& layout) {
             return claim_perch(layout, ListenerRecord{"bird", "2026-01-01T00:00:00Z", 1, "s", std::nullopt});
         }},
        {"a new spool", "cannot create perch directory ",
         [](const Layout& layout) { return succeeded(open_spool(layout, "bird")); }},
        {"the owlery", "Failed to create owlery directory",
         [](const Layout& layout) { return succeeded(layout.ensure_owlery()); }},
    };
    for (const auto& road : roads) {
        SCOPED_TRACE(road.name);
        TempHome home;
        fs::create_directories(home.home());
        const Layout layout = home.layout();
        {
            InjectedFault injected(Call::MakeDirectory, EACCES);
            const auto made = road.make(layout);
            ASSERT_FALSE(made.has_value());
            EXPECT_TRUE(injected.fired());
            EXPECT_TRUE(made.error().text().starts_with(road.expected)) << made.error().text();
            EXPECT_EQ(made.error().cause(), std::errc::permission_denied) << made.error().text();
        }
        EXPECT_FALSE(fs::exists(layout.owlery()));
        const auto again = road.make(layout);
        EXPECT_TRUE(again.has_value()) << again.error().text();
    }
}

// A file system that makes no hard links refuses link with EPERM: a new spool
// is then made at its path instead of linked there, and the send queues.
TEST(LinkFault, ANewSpoolIsMadeInPlaceWhereTheFileSystemMakesNoLinks) {
    TempHomeInEnvironment home;
    fs::create_directories(home.perch("fresh"));
    Result<SendOutcome> sent;
    {
        InjectedFault injected(Call::Link, EPERM);
        sent = send_in_home("fresh", "in place");
        EXPECT_TRUE(injected.fired());
    }
    ASSERT_TRUE(sent.has_value()) << sent.error().text();
    EXPECT_EQ(sent->status, SendStatus::Queued);
    EXPECT_EQ(copies(home, "fresh", "in place"), 1);
}

// The append to a host's file of environment variables (a hook's export)
// goes through the platform's table: a refused open or a full disk is
// reported with its cause, and the file keeps what it held.
TEST(AppendFault, ARefusedAppendIsReportedWithItsCause) {
    const struct {
        Call call;
        int error;
        std::errc cause;
    } faults[] = {{Call::Open, EACCES, std::errc::permission_denied},
                  {Call::Write, ENOSPC, std::errc::no_space_on_device}};
    for (const auto& fault : faults) {
        SCOPED_TRACE(to_string(fault.call));
        TempHome home;
        fs::create_directories(home.home());
        const fs::path file = home.home() / "environment";
        write_text(file, "before\n");
        {
            InjectedFault injected(fault.call, fault.error);
            const auto appended = platform::append_private_file(file, "export OWL=bird\n");
            ASSERT_FALSE(appended.has_value());
            EXPECT_TRUE(injected.fired());
            EXPECT_EQ(appended.error().cause(), fault.cause) << appended.error().text();
        }
        EXPECT_EQ(read_text(file), "before\n");
    }
}

INSTANTIATE_TEST_SUITE_P(Calls, WriteFault,
                         ::testing::Values(Fault{Call::Open, ENOSPC}, Fault{Call::Open, EACCES},
                                           Fault{Call::Write, ENOSPC}, Fault{Call::Write, EACCES},
                                           Fault{Call::Sync, ENOSPC}, Fault{Call::Rename, EACCES}),
                         test_name);

}  // namespace
}  // namespace qov::testing
