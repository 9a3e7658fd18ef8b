#pragma once

// A small test runner with a standard command line and report. It takes a
// constant case table and the process's arguments and returns the exit
// status: 0 when every selected case passed, 101 otherwise.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <source_location>
#include <span>
#include <sstream>
#include <string>
#include <string_view>

namespace qov::harness {

enum class CaseKind { Unit, Integration };

struct TestCase {
    std::string_view name;
    std::string_view source_file;
    std::uint32_t start_line = 0;
    std::uint32_t start_column = 0;
    std::uint32_t end_line = 0;
    std::uint32_t end_column = 0;
    bool ignored = false;
    std::string_view ignore_message;  // shown after "ignored, " when not empty
    bool expects_failure = false;
    CaseKind kind = CaseKind::Integration;
    void (*entry)() = nullptr;
};

// Everything the harness takes from its surroundings. run() below fills it
// with the process's own streams and environment; tests fill it with string
// streams and a made-up environment and drive the harness in-process.
struct RunContext {
    std::ostream& out;  // the report, the listing and the usage text
    std::ostream& err;  // "error: " and "warning: " lines, and failures written while capture is off
    std::function<std::optional<std::string>(std::string_view name)> environment;
    bool out_is_terminal = false;
    unsigned processor_count = 1;  // 0 when the system does not say
    // How long a case may run before the "has been running for over" line.
    std::chrono::milliseconds long_running_notice = std::chrono::seconds(60);
    // Why a write to `out` failed, for the error line; empty means unknown.
    std::function<std::string()> write_failure_reason;
};

// `arguments` holds the program path first, then options and filter words.
int run(std::span<const TestCase> table, std::span<const std::string> arguments, const RunContext& context);

// The same with the process's standard output, standard error and environment.
int run(std::span<const TestCase> table, std::span<const std::string> arguments);

// Convenience for main(): converts argv and calls run().
int run_main(std::span<const TestCase> table, int argc, char** argv);

// The running case's output sink: captured for that case alone, or written
// straight through when capture is off. Outside a case it is standard output.
std::ostream& output();

// Thrown by a failed check; the harness catches it and fails the case.
struct CheckFailure {
    std::string message;
    std::source_location location;
};

// Ends the running case with a failure.
[[noreturn]] void fail(std::string message, std::source_location location = std::source_location::current());

// "assertion failed: " + expression when `condition` does not hold.
inline void check(bool condition, std::string_view expression,
                  std::source_location location = std::source_location::current()) {
    if (!condition) fail("assertion failed: " + std::string(expression), location);
}

// The standard message of a failed equality check, showing both values.
template <typename Left, typename Right>
void check_equal(const Left& left, const Right& right,
                 std::source_location location = std::source_location::current()) {
    if (!(left == right)) {
        std::ostringstream message;
        message << "assertion `left == right` failed\n  left: " << left << "\n right: " << right;
        fail(message.str(), location);
    }
}

}  // namespace qov::harness
