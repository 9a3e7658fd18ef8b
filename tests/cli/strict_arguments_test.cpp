// Numbers and ids on the command line are taken exactly as written or refused
// with a plain reason: no NaN, no infinity, no clamping to the nearest value
// that fits, no file-system error for an id too long to be a file name.

#include "platform/path_text.h"
#include "support/perch_records.h"
#include "support/program_run.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using qov::testing::ScopedEnvironment;
using qov::testing::TempHomeInEnvironment;
using Finished = qov::testing::ProgramRun;

Finished owl(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), qov::platform::path_to_utf8(qov::testing::program_beside_tests("owl")));
    return qov::testing::run_program(arguments);
}

const std::string long_id(300, 'a');
const std::string whole_range = " is not a whole number from 0 to 9223372036854775807\n";
const std::string seconds_range = " is not a number of seconds from 0 to 1000000000\n";

struct ArgumentCase {
    std::vector<std::string> arguments;
    int status;
    std::string err;  // the whole of standard error up to the usage hint
};

class StrictArguments : public ::testing::Test {
protected:
    void SetUp() override {
        qov::testing::write_info(home.perch("bird"), "listener", "\"x\"");
        qov::testing::write_info(home.perch("cat"), "listener", "\"x\"");
    }

    void check(const std::vector<ArgumentCase>& cases) {
        for (const auto& c : cases) {
            std::string name;
            for (const auto& word : c.arguments) name += (name.empty() ? "" : " ") + word.substr(0, 40);
            SCOPED_TRACE(name);
            const Finished run = owl(c.arguments);
            EXPECT_EQ(run.status, c.status) << run.err;
            EXPECT_EQ(run.err.substr(0, run.err.find("Run 'owl --help'")), c.err);
        }
    }

    TempHomeInEnvironment home;
    ScopedEnvironment no_owl{"OWL", std::nullopt};
};

TEST_F(StrictArguments, NumbersAreWholeOrFiniteAndWithinTheirRange) {
    check({
        {{"reply", "99999999999999999999", "x", "--id", "bird"},
         2,
         "error: MSGID: \"99999999999999999999\"" + whole_range},
        {{"reply", "1x", "x", "--id", "bird"}, 2, "error: MSGID: \"1x\"" + whole_range},
        {{"ack", "12", "1e3", "--id", "bird"}, 2, "error: MSGID: \"1e3\"" + whole_range},
        {{"ack", "--through", "+5", "--id", "bird"}, 2, "error: --through: \"+5\"" + whole_range},
        {{"inbox", "--id", "bird", "--after", "0x10"}, 2, "error: --after: \"0x10\"" + whole_range},
        {{"inbox", "--id", "bird", "--limit", "0"},
         2,
         "error: --limit: \"0\" is not a whole number from 1 to 9223372036854775807\n"},
        {{"inbox", "--id", "bird", "--limit", "2.5"},
         2,
         "error: --limit: \"2.5\" is not a whole number from 1 to 9223372036854775807\n"},
        {{"inbox", "--id", "bird", "--wait", "nan"}, 2, "error: --wait: \"nan\"" + seconds_range},
        {{"inbox", "--id", "bird", "--wait", "inf"}, 2, "error: --wait: \"inf\"" + seconds_range},
        {{"inbox", "--id", "bird", "--wait", "1e10"}, 2, "error: --wait: \"1e10\"" + seconds_range},
        {{"ring", "cat", "hi", "--from", "bird", "--timeout", "NaN"}, 2, "error: --timeout: \"NaN\"" + seconds_range},
        {{"ring", "cat", "hi", "--from", "bird", "--timeout", "-1"}, 2, "error: --timeout: \"-1\"" + seconds_range},
        {{"listen", "bird", "--max-frame", "0"},
         2,
         "error: --max-frame: \"0\" is not a whole number from 1 to 2147483647\n"},
        {{"listen", "bird", "--max-frame", "2147483648"},
         2,
         "error: --max-frame: \"2147483648\" is not a whole number from 1 to 2147483647\n"},
        // Within range, in every form the options take.
        {{"inbox", "--id", "bird", "--wait", "0.01", "--after", "0", "--limit", "9223372036854775807"}, 0, ""},
        {{"inbox", "--id", "bird", "--wait", "1e-3"}, 0, ""},
        {{"ack", "--through", "9223372036854775807", "--id", "bird"}, 0, ""},
    });
}

TEST_F(StrictArguments, AnIdTooLongForAFileNameIsRefusedAsSuch) {
    const std::string too_long = " is too long for an owl id: 300 bytes, at most 200\n";
    check({
        {{"inbox", "--id", long_id}, 2, "error: --id" + too_long},
        {{"reply", "1", "x", "--id", long_id}, 2, "error: --id" + too_long},
        {{"ring", "bird", "hi", "--from", long_id}, 2, "error: --from" + too_long},
        {{"send", long_id, "hi"}, 2, "error: the target" + too_long},
        {{"ring", long_id, "hi", "--from", "bird"}, 2, "error: the target" + too_long},
        {{"stop", long_id}, 2, "error: ID" + too_long},
        {{"listen", long_id}, 2, "error: ID: the id" + too_long},
    });
    ScopedEnvironment long_owl("OWL", long_id);
    check({{{"whoami"}, 2, "error: OWL" + too_long}, {{"inbox"}, 2, "error: OWL" + too_long}});
}

}  // namespace
