// A killed listener leaves `ready` and its pid behind; once the system hands
// that pid to another program, nothing may take that program for the owl.

#include "common/liveness.h"
#include "owl/doctor.h"
#include "owl/listener/perch_claim.h"

#include "platform/processes.h"
#include "support/perch_records.h"
#include "support/processes.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

namespace qov {
namespace {

namespace fs = std::filesystem;

class RecordedPid : public ::testing::Test {
protected:
    // A ready perch whose record names `running` (or, as its parent, names a
    // dead pid) and was last written `age` ago.
    void record(std::chrono::minutes age, bool as_parent) {
        const std::string running = std::to_string(process_.pid());
        if (as_parent) {
            testing::write_info(home_.perch("v"), "listener", std::to_string(testing::dead_pid()), running);
        } else {
            testing::write_info(home_.perch("v"), "listener", running);
        }
        testing::write_text(home_.perch("v") / "ready", "");
        fs::last_write_time(home_.perch("v") / "info.json", fs::file_time_type::clock::now() - age);
    }

    testing::TempHome home_;
    testing::ChildProcess process_;
};

TEST_F(RecordedPid, AProcessYoungerThanTheRecordIsNotItsOwl) {
    for (const bool as_parent : {false, true}) {
        record(std::chrono::minutes(60), as_parent);
        EXPECT_FALSE(is_perch_online(home_.layout(), "v")) << as_parent;
        EXPECT_TRUE(refuse_if_online(home_.layout(), "v", platform::current_process_id())) << as_parent;
        const auto rows = check_stale_perches(home_.layout(), false);
        ASSERT_TRUE(rows);
        ASSERT_EQ(rows->size(), 1u);
        EXPECT_EQ(rows->front().name, "perch:v");
        EXPECT_EQ(rows->front().status, CheckStatus::Warn);
    }
}

TEST_F(RecordedPid, AProcessOlderThanTheRecordIsTrusted) {
    for (const bool as_parent : {false, true}) {
        record(std::chrono::minutes(0), as_parent);
        EXPECT_TRUE(is_perch_online(home_.layout(), "v")) << as_parent;
        if (!as_parent) {
            const auto refused = refuse_if_online(home_.layout(), "v", platform::current_process_id());
            ASSERT_FALSE(refused);
            EXPECT_EQ(refused.error().kind(), ErrorKind::conflict);
        }
    }
}

}  // namespace
}  // namespace qov
