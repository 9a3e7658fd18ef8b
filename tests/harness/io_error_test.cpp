// A report or listing that cannot be written ends the run with
// "error: io error when listing tests: ..." and status 101: here with a
// stream that refuses writes (io_error_posix_test.cpp does it for real).

#include "harness_driver.h"
#include "sample_cases.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <sstream>
#include <streambuf>
#include <thread>

namespace qov::harness::testing {
namespace {

// Takes the first `limit` bytes, then refuses every write.
class RefusingBuffer final : public std::streambuf {
public:
    explicit RefusingBuffer(std::size_t limit) : limit_(limit) {}
    const std::string& taken() const { return taken_; }

protected:
    int_type overflow(int_type character) override {
        if (traits_type::eq_int_type(character, traits_type::eof())) return traits_type::not_eof(character);
        if (taken_.size() >= limit_) return traits_type::eof();
        taken_.push_back(traits_type::to_char_type(character));
        return character;
    }
    std::streamsize xsputn(const char* text, std::streamsize count) override {
        const std::size_t accepted = std::min(limit_ - taken_.size(), static_cast<std::size_t>(count));
        taken_.insert(taken_.end(), text, text + accepted);
        return static_cast<std::streamsize>(accepted);
    }

private:
    std::size_t limit_;
    std::string taken_;
};

std::atomic<int> finished_cases{0};
void counts_when_done() {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ++finished_cases;
}

struct Refused {
    int status;
    std::string err;
    std::string taken;
};

Refused run_refusing(std::span<const TestCase> table, std::size_t limit, std::vector<std::string> arguments,
                     std::function<std::string()> reason = {}) {
    RefusingBuffer buffer(limit);
    std::ostream out(&buffer);
    std::ostringstream err;
    const RunContext context{
        .out = out,
        .err = err,
        .environment = [](std::string_view) { return std::optional<std::string>(); },
        .out_is_terminal = false,
        .processor_count = 2,
        .write_failure_reason = std::move(reason),
    };
    arguments.insert(arguments.begin(), "suite");
    const int status = run(table, arguments, context);
    return Refused{status, err.str(), buffer.taken()};
}

TEST(IoError, ListingThatCannotBeWrittenFails) {
    const Refused result = run_refusing(mixed_table(), 0, {"--list"});
    EXPECT_EQ(result.status, 101);
    EXPECT_EQ(result.err, "error: io error when listing tests: the output stream refused the write\n");
}

TEST(IoError, NamesTheReasonItIsGiven) {
    const Refused result = run_refusing(mixed_table(), 0, {}, [] { return std::string("Broken pipe"); });
    EXPECT_EQ(result.status, 101);
    EXPECT_EQ(result.err, "error: io error when listing tests: Broken pipe\n");
}

TEST(IoError, ReportFailingMidRunStartsNoMoreCasesAndWaitsForTheRunningOnes) {
    finished_cases = 0;
    const std::array table{make_case("a", counts_when_done), make_case("b", counts_when_done),
                           make_case("c", counts_when_done), make_case("d", counts_when_done),
                           make_case("e", counts_when_done)};
    // Room for the running line and little more: the first result line fails.
    const std::string running = "\nrunning 5 tests\n";
    const Refused result = run_refusing(table, running.size() + 4, {"--test-threads", "2"});
    EXPECT_EQ(result.status, 101);
    EXPECT_EQ(result.err, "error: io error when listing tests: the output stream refused the write\n");
    EXPECT_TRUE(result.taken.starts_with(running));
    // The two that were running when the write failed were waited for; no
    // third one started after it (one more may have started before it).
    EXPECT_GE(finished_cases.load(), 2);
    EXPECT_LE(finished_cases.load(), 3);
}

}  // namespace
}  // namespace qov::harness::testing
