// How cases run: a thread of their own each, no more at once than there are
// workers, output captured per case, long runs noticed, and the experimental
// run options.

#include "harness_driver.h"
#include "sample_cases.h"

#include "harness/report_format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>

namespace qov::harness::testing {
namespace {

using namespace std::chrono_literals;

// --- Capture isolation -----------------------------------------------------

// The two writers wait for each other, so their writes overlap for sure. A
// mutex and condition variable rather than std::latch, whose wait hangs now
// and then in the Windows runtime.
std::mutex start_mutex;
std::condition_variable start_signal;
// Guarded by start_mutex while the cases run. The test sets it back to 0 before the run, when no
// writer exists yet.
int writers_started = 0;

// Needs a partner: with a single worker the first writer would wait forever, as the second would
// never be started. The table must therefore hold two writers and be run with at least two
// workers.
void write_lines(char who) {
    {
        std::unique_lock lock(start_mutex);
        ++writers_started;
        start_signal.notify_all();
        // The condition looks at the count and not at the signal, so no wake-up can be missed. The
        // first writer sees 1 and sleeps, releasing the mutex; the second raises the count to 2,
        // wakes it and passes without waiting.
        start_signal.wait(lock, [] { return writers_started >= 2; });
    }
    for (int i = 0; i < 200; ++i) {
        output() << who << " line " << i << "\n";
        if (i % 50 == 0) std::this_thread::yield();
    }
}

TEST(Capture, KeepsConcurrentCasesOutputApart) {
    writers_started = 0;
    const std::array table{make_case("writer_a", [] { write_lines('A'); }),
                           make_case("writer_b", [] { write_lines('B'); })};
    const RunOutput result = Driver{}.run(table, {"--test-threads", "2", "--show-output"});
    ASSERT_EQ(result.status, 0) << result.out;

    for (const char who : {'A', 'B'}) {
        // Turns the letter of the lines into the letter of the case name: 'B' - 'A' is 1, and 1 +
        // 'a' is 'b'.
        const std::string header = std::string("---- writer_") + static_cast<char>(who - 'A' + 'a') + " stdout ----\n";
        const auto start = result.out.find(header);
        ASSERT_NE(start, std::string::npos) << result.out;
        std::string expected;
        for (int i = 0; i < 200; ++i) expected += std::string(1, who) + " line " + std::to_string(i) + "\n";
        // Takes one character more than the 200 lines, so the empty line that closes the block is
        // checked too. A single line of the other writer inside the block would shift the text and
        // break the equality.
        EXPECT_EQ(result.out.substr(start + header.size(), expected.size() + 1), expected + "\n");
    }
    // Nothing leaked outside the blocks: each line appears exactly once.
    EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 400 + 18);
}

// Standard output is pointed at a local buffer for the duration of the write. The old buffer has
// to be put back before the function ends, or std::cout would keep a pointer to a destroyed one.
TEST(Capture, OutputOutsideACaseReachesStandardOutput) {
    std::ostringstream arrived;
    std::streambuf* const original = std::cout.rdbuf(arrived.rdbuf());
    output() << "written outside any case\n";
    // Must come before the old buffer is restored, so that text still held back reaches the local
    // buffer and not the real output.
    output().flush();
    std::cout.rdbuf(original);
    EXPECT_EQ(arrived.str(), "written outside any case\n");
}

// --- Threads ---------------------------------------------------------------

// A thread that ran a case before would count more than one here; ids alone
// cannot tell, since an ended thread's id may be given to a new one.
thread_local int cases_on_this_thread = 0;
// Set by the case threads and read by the test after the run. The flags just go from false to
// true, so one offending case is enough, whatever the others do.
std::atomic<bool> thread_shared{false};
std::atomic<bool> ran_on_caller{false};
// A plain variable is enough here: the test writes it before the run starts any thread, and the
// cases only read it.
std::thread::id caller;
std::atomic<int> active{0};
// The highest value `active` has reached in this run, which is the number the test compares with
// the expected count of workers.
std::atomic<int> most_active{0};

// Each case waits until as many cases run at once as the test expects (or
// until no further case can join), so a slow start on a busy machine cannot
// make the measured number smaller than the real one.
int expected_at_once = 1;
std::atomic<int> started{0};
// Must equal the number of entries in `counting`. Were it larger, the last cases would sit out the
// whole waiting limit, since `started` could never reach it.
constexpr int case_count = 6;

// Records which thread it is on, counts itself in, raises the maximum, then lingers so that others
// can join before it counts itself out. All results go through the shared variables above, as a
// case can return nothing to the test.
void counts_itself() {
    // A new thread begins with its own counter at 0, so the first case on it sees 1 and a second
    // one would see 2.
    if (++cases_on_this_thread != 1) thread_shared = true;
    if (std::this_thread::get_id() == caller) ran_on_caller = true;
    ++started;
    const int now = ++active;
    int previous = most_active.load();
    // Raises the maximum without a lock. When another thread got in between, the exchange fails
    // and loads the new value into `previous`: with now at 2 and a 3 stored meanwhile, the loop
    // ends and the 3 stays.
    while (previous < now && !most_active.compare_exchange_weak(previous, now)) {}
    // A limit on the wait, so that a runner with too few workers ends in a wrong number and not in
    // a test that hangs.
    const auto give_up = std::chrono::steady_clock::now() + 30s;
    // The check of `started` frees the last cases. With 4 workers and 6 cases, the final two can
    // never be four at once; once the sixth has started, they stop waiting.
    while (active.load() < expected_at_once && started.load() < case_count &&
           std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(1ms);
    }
    // A moment more, so that a worker too many would be seen.
    std::this_thread::sleep_for(20ms);
    // Comes last, after both pauses. Lowered any earlier, a case still running would not be
    // counted and a worker too many could go unnoticed.
    --active;
}

const std::array counting{make_case("c1", counts_itself), make_case("c2", counts_itself),
                          make_case("c3", counts_itself), make_case("c4", counts_itself),
                          make_case("c5", counts_itself), make_case("c6", counts_itself)};

// `expected_most` serves twice: the cases wait until that many run together, and the test then
// requires exactly that maximum. It must not exceed the six cases of the table, or it could not be
// reached.
struct WorkerCase {
    std::vector<std::string> words;
    std::map<std::string, std::string, std::less<>> environment;
    unsigned processors;
    int expected_most;
};

void PrintTo(const WorkerCase& run, std::ostream* out) {
    print_command_line(run.words, run.environment, out);
    *out << " on " << run.processors << " processors";
}

class Workers : public ::testing::TestWithParam<WorkerCase> {};

TEST_P(Workers, RunEachCaseOnAThreadOfItsOwnAndNoMoreAtOnce) {
    // These variables are shared by all rows, so each row has to reset them before its run; a
    // maximum left over from a larger row would hide a smaller one.
    thread_shared = false;
    ran_on_caller = false;
    caller = std::this_thread::get_id();
    most_active = 0;
    started = 0;
    expected_at_once = GetParam().expected_most;
    Driver driver;
    driver.environment = GetParam().environment;
    driver.processor_count = GetParam().processors;
    const RunOutput result = driver.run(counting, GetParam().words);
    ASSERT_EQ(result.status, 0) << result.err;
    // Equality checks both directions: more would break the limit, and fewer would mean that
    // workers stood idle or were never started.
    EXPECT_EQ(most_active.load(), GetParam().expected_most);
    EXPECT_FALSE(thread_shared.load());
    EXPECT_FALSE(ran_on_caller.load());
}

// The rows show what decides the number: the option beats the variable (3 over 1, even on one
// processor), the variable beats the processors (2 over 8), and a leading plus sign is accepted.
// With neither, the processor count is used, and an unknown count of 0 still gives one worker.
INSTANTIATE_TEST_SUITE_P(Counts, Workers,
                         ::testing::Values(WorkerCase{{"--test-threads", "1"}, {}, 8, 1},
                                           WorkerCase{{"--test-threads", "3"}, {{"QOV_TEST_THREADS", "1"}}, 1, 3},
                                           WorkerCase{{}, {{"QOV_TEST_THREADS", "2"}}, 8, 2},
                                           WorkerCase{{}, {{"QOV_TEST_THREADS", "+6"}}, 1, 6}, WorkerCase{{}, {}, 4, 4},
                                           WorkerCase{{}, {}, 0, 1}));

TEST(OneWorker, WritesTheNameBeforeTheCaseRuns) {
    // With capture off the case's own output lands between the two halves of
    // its line, which shows the first half was out before the case started.
    const std::array table{make_case("speaks", [] { output() << "[inside]"; })};
    const RunOutput result = Driver{}.run(table, {"--test-threads", "1", "--no-capture"});
    EXPECT_NE(result.out.find("test speaks ... [inside]ok\n"), std::string::npos) << result.out;
}

// --- Long runs -------------------------------------------------------------

TEST(LongRun, IsNoticedOnceWithALineOfItsOwn) {
    const std::array table{make_case("slow", passes_slowly), make_case("quick", passes)};
    Driver driver;
    // Has to be shorter than the slow case and longer than the quick one. The notice prints it in
    // seconds, so 100 ms reads as 0.1.
    driver.long_running_notice = 100ms;

    // With two workers a name is not written ahead of its result, so the notice and the result
    // line simply follow each other.
    const RunOutput several = driver.run(table, {"--test-threads", "2"});
    EXPECT_NE(several.out.find("test slow has been running for over 0.1 seconds\ntest slow ... ok\n"),
              std::string::npos)
        << several.out;
    EXPECT_EQ(several.out.find("quick has been running"), std::string::npos);

    // A single worker has already written `test slow ... ` when the notice is due. That line is
    // therefore ended first, and the result is later written with the name again, so that it still
    // forms a whole line.
    const RunOutput one = driver.run(table, {"--test-threads", "1"});
    EXPECT_NE(one.out.find("test slow ... \ntest slow has been running for over 0.1 seconds\ntest slow ... ok\n"),
              std::string::npos)
        << one.out;

    // In the terse form the dot of `quick` is still on an open line. The progress count 1/2 closes
    // it, the notice follows, and the dot of `slow` begins a new line.
    const RunOutput terse = driver.run(table, {"--test-threads", "1", "-q"});
    EXPECT_NE(terse.out.find(". 1/2\ntest slow has been running for over 0.1 seconds\n."), std::string::npos)
        << terse.out;
}

TEST(LongRun, TheDefaultNoticeSaysSixtySeconds) {
    std::ostringstream stream;
    // Nothing is run with this context; it is built to read the default value of its notice time
    // without waiting a minute. The stream just fills the two required places.
    const RunContext context{.out = stream, .err = stream, .environment = {}, .write_failure_reason = {}};
    const TestCase test = make_case("stuck", passes);
    EXPECT_EQ(long_running_line(test, context.long_running_notice),
              "test stuck has been running for over 60 seconds\n");
}

// --- Failures of every kind ------------------------------------------------

TEST(Failures, AnyExceptionFailsTheCaseAndOnlyThatCase) {
    // Four kinds of end: an exception that is no std::exception, a failed comparison, a pass, and
    // a case without a function. The last must be reported as a failure and not called.
    const std::array table{make_case("a_throws_int", [] { throw 42; }), make_case("b_equal", [] { check_equal(2, 3); }),
                           make_case("c_passes", passes), make_case("d_no_entry", nullptr)};
    const RunOutput result = Driver{}.run(table, {"--test-threads", "2"});
    EXPECT_EQ(result.status, 101);
    EXPECT_NE(result.out.find("case 'a_throws_int' failed with an uncaught exception:\nan exception of unknown type\n"),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("assertion `left == right` failed\n  left: 2\n right: 3\n"), std::string::npos);
    EXPECT_NE(result.out.find("test c_passes ... ok\n"), std::string::npos);
    EXPECT_NE(result.out.find("the case has no entry function"), std::string::npos);
    EXPECT_NE(result.out.find("1 passed; 3 failed;"), std::string::npos);
    // Only the first failure of the run carries the hint.
    std::size_t hints = 0;
    // Each search starts one character after the last find, so no hint is counted twice and the
    // loop ends at npos.
    for (auto at = result.out.find("note: run with"); at != std::string::npos;
         at = result.out.find("note: run with", at + 1)) {
        ++hints;
    }
    EXPECT_EQ(hints, 1u);
}

// The declaration swaps the two results, and the status follows the swapped result: the run fails
// because of the case that passed.
TEST(Failures, ACaseDeclaredToFailPassesWhenItFailsAndFailsWhenItPasses) {
    TestCase fails_as_declared = make_case("fails_as_declared", [] { fail("expected"); });
    fails_as_declared.expects_failure = true;
    TestCase passes_unexpectedly = make_case("passes_unexpectedly", passes);
    passes_unexpectedly.expects_failure = true;
    const std::array table{fails_as_declared, passes_unexpectedly};
    const RunOutput result = Driver{}.run(table, {"--test-threads=1"});
    EXPECT_EQ(result.status, 101);
    EXPECT_NE(result.out.find("test fails_as_declared ... ok\ntest passes_unexpectedly ... FAILED\n"),
              std::string::npos)
        << result.out;
    // `passes` writes nothing itself, so the block exists just for this note, which explains a
    // failure that has no message of its own.
    EXPECT_NE(
        result.out.find("---- passes_unexpectedly stdout ----\nnote: the case did not fail as it was declared to\n"),
        std::string::npos)
        << result.out;
}

// --- Experimental run options -----------------------------------------------

TEST(FailFast, StartsNoCaseAfterTheFirstFailure) {
    // One worker takes these in name order, so b_fails has ended before c_passes could start. With
    // more workers c_passes might already be running.
    const std::array table{make_case("a_passes", passes), make_case("b_fails", fails_a_check),
                           make_case("c_passes", passes)};
    const RunOutput result = unstable_driver().run(table, {"-Zunstable-options", "--fail-fast", "--test-threads=1"});
    EXPECT_EQ(result.status, 101);
    EXPECT_EQ(result.out.find("c_passes"), std::string::npos) << result.out;
    // The case that was never started appears in no count: 1 passed and 1 failed add up to 2 of
    // the 3 cases, and it is neither ignored nor filtered out.
    EXPECT_NE(result.out.find("test result: FAILED. 1 passed; 1 failed; 0 ignored; 0 measured; 0 filtered out;"),
              std::string::npos)
        << result.out;

    // Without the option the run goes on.
    EXPECT_NE(unstable_driver().run(table, {"--test-threads=1"}).out.find("test c_passes ... ok"), std::string::npos);
}

// The option needs the unstable switch but changes nothing in the outcome; the counts are those of
// an ordinary run of the mixed table.
TEST(ForceRunInProcess, RunsAsUsual) {
    const RunOutput result = unstable_driver().run(mixed_table(), {"-Zunstable-options", "--force-run-in-process"});
    EXPECT_EQ(result.status, 101);
    EXPECT_NE(result.out.find("1 passed; 2 failed;"), std::string::npos);
}

// Two cases share one slow body but not their limits, so the colour of the time depends on the
// kind of the case. The time is coloured apart from the result word, which stays green for all
// three.
TEST(ReportTime, ShowsEachTimeColouredByItsLimits) {
    TestCase unit = make_case("unit_slow", passes_slowly);
    unit.kind = CaseKind::Unit;
    const std::array table{unit, make_case("integration_slow", passes_slowly), make_case("quick", passes)};
    Driver driver = unstable_driver();
    // Needed although colours are forced, since without TERM even `--color=always` writes none.
    driver.environment["TERM"] = "xterm";
    // The first number is where a time turns yellow, the second where it turns red. The slow body
    // passes 200, so the unit case is red; against 250 and 10000 the same duration is yellow. The
    // quick case stays below its first limit and gets no colour.
    driver.environment["QOV_TEST_TIME_UNIT"] = "100,200";
    driver.environment["QOV_TEST_TIME_INTEGRATION"] = "250,10000";
    const RunOutput result =
        driver.run(table, {"-Zunstable-options", "--report-time", "--color=always", "--test-threads=3"});
    // Reaching the red limit is merely displayed with `--report-time`; the run still succeeds.
    // Failing such a case takes `--ensure-time`, tested next.
    EXPECT_EQ(result.status, 0) << result.out;
    const std::string out = without_times(result.out);
    EXPECT_NE(out.find("test unit_slow ... \x1b[32mok\x1b[0m\x1b[31m <Ts>\x1b[0m\n"), std::string::npos) << out;
    EXPECT_NE(out.find("test integration_slow ... \x1b[32mok\x1b[0m\x1b[33m <Ts>\x1b[0m\n"), std::string::npos) << out;
    EXPECT_NE(out.find("test quick ... \x1b[32mok\x1b[0m <Ts>\n"), std::string::npos) << out;
}

// The body of `slow` passes, and its duration alone turns the result into a failure. The second
// number of the pair decides that, and the option shows the times as well, without
// `--report-time`.
TEST(EnsureTime, FailsAPassingCaseThatReachesItsCriticalLimit) {
    const std::array table{make_case("slow", passes_slowly), make_case("quick", passes)};
    Driver driver = unstable_driver();
    driver.environment["QOV_TEST_TIME_INTEGRATION"] = "100,200";
    const RunOutput result = driver.run(table, {"-Zunstable-options", "--ensure-time", "--test-threads=1"});
    EXPECT_EQ(result.status, 101);
    const std::string out = without_times(result.out);
    EXPECT_NE(out.find("test quick ... ok <Ts>\ntest slow ... FAILED (time limit exceeded) <Ts>\n"), std::string::npos)
        << out;
    // Cases over the limit get a section of their own, apart from the ordinary failures. Its
    // heading comes twice, first for output blocks and then for names, and nothing stands under
    // the first because `slow` wrote no output.
    EXPECT_NE(out.find("\nfailures (time limit exceeded):\n\nfailures (time limit exceeded):\n    slow\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("test result: FAILED. 1 passed; 1 failed;"), std::string::npos) << out;

    // The same driver and limits in json: the event is an ordinary `failed`, and a separate
    // `reason` field tells the time limit apart from a failed check.
    const RunOutput json = driver.run(table, {"-Zunstable-options", "--ensure-time", "--format=json"});
    EXPECT_NE(
        without_times(json.out).find(
            R"({ "type": "test", "name": "slow", "event": "failed", "exec_time": T, "reason": "time limit exceeded" })"),
        std::string::npos)
        << json.out;
}

}  // namespace
}  // namespace qov::harness::testing
