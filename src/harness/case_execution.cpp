/*
 * Runs one case on the calling thread and turns whatever way its entry ends into a CaseResult. The
 * entry writes through output() into a string buffer or, with capture off, through a locked buffer
 * to the shared stream. run_entry reduces an exception to a place and a message, failure_text
 * makes the readable block from them, and execute_case sets the verdict, which is reversed for a
 * case declared to fail.
 */
#include "harness/case_execution.h"

#include "harness/capture.h"

#include <chrono>
#include <exception>
#include <sstream>

namespace qov::harness {

namespace {

std::string failure_text(const TestCase& test, const std::string& where, const std::string& message,
                         std::atomic<bool>& hint_given) {
    // `where` brings its own leading space: " at a.cpp:12:5" gives "case 'x' failed at
    // a.cpp:12:5:".
    std::string text = "\ncase '" + std::string(test.name) + "' failed" + where + ":\n" + message + "\n";
    // A case that fails as declared passes; it spends no hint.
    if (!test.expects_failure && !hint_given.exchange(true)) {
        // exchange() sets the flag and returns its old value in one step, so when cases fail on
        // several threads at once, just one of them adds the note.
        text += "note: run with `--exact " + std::string(test.name) +
                " --no-capture` to watch this case alone, its output written as it happens\n";
    }
    return text;
}

// Runs the entry; the failure description when it did not return normally.
std::optional<std::pair<std::string, std::string>> run_entry(const TestCase& test) {
    if (!test.entry) return std::pair{std::string(), std::string("the case has no entry function")};
    try {
        test.entry();
        return std::nullopt;
    } catch (const CheckFailure& failure) {
        // CheckFailure does not derive from std::exception, so without its own handler it would
        // end up as an unknown type and lose its location.
        const auto& at = failure.location;
        return std::pair{
            " at " + std::string(at.file_name()) + ":" + std::to_string(at.line()) + ":" + std::to_string(at.column()),
            failure.message};
    } catch (const std::exception& error) {
        return std::pair{std::string(" with an uncaught exception"), std::string(error.what())};
    } catch (...) {
        return std::pair{std::string(" with an uncaught exception"), std::string("an exception of unknown type")};
    }
}

}  // namespace

CaseResult execute_case(const TestCase& test, const CaseSurroundings& surroundings) {
    std::ostringstream captured;
    PassThroughBuffer pass_through(surroundings.out, surroundings.output_lock);
    std::ostream uncaptured(&pass_through);
    std::ostream& sink = surroundings.capture ? static_cast<std::ostream&>(captured) : uncaptured;

    const auto start = std::chrono::steady_clock::now();
    std::optional<std::pair<std::string, std::string>> failure;
    {
        // The inner scope restores the previous sink before the local streams are destroyed, so
        // the thread's pointer is not left dangling.
        OutputRoute route(sink);
        failure = run_entry(test);
        sink.flush();
    }
    const auto run_time = std::chrono::steady_clock::now() - start;

    CaseResult result;
    result.test = &test;
    result.run_time = std::chrono::duration_cast<std::chrono::nanoseconds>(run_time);
    if (failure) {
        const std::string text = failure_text(test, failure->first, failure->second, surroundings.hint_given);
        if (surroundings.capture) {
            captured << text;
        } else {
            // The lock is taken only now because PassThroughBuffer takes the same non-recursive
            // mutex for each write of the case.
            std::lock_guard guard(surroundings.output_lock);
            surroundings.err << text << std::flush;
        }
    }
    if (test.expects_failure) {
        result.verdict = failure ? Verdict::Passed : Verdict::Failed;
        if (!failure) result.note = "the case did not fail as it was declared to";
    } else {
        result.verdict = failure ? Verdict::Failed : Verdict::Passed;
    }
    // With capture off nothing went into this buffer, so the output is empty.
    result.output = captured.str();
    return result;
}

}  // namespace qov::harness
