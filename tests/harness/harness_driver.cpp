/*
 * Runs the harness inside the test process and hands back what it wrote. The driver's fields
 * become a RunContext with string streams and a lookup in a map in place of the real environment,
 * and the status and both texts return as a RunOutput. Streams are new for each run, so runs of
 * one driver share no output. Tests build their table first, then run it, then strip the times
 * from the report before comparing it whole.
 */
#include "harness_driver.h"

#include <regex>
#include <sstream>

namespace qov::harness::testing {

RunOutput Driver::run(std::span<const TestCase> table, std::vector<std::string> words) const {
    std::vector<std::string> arguments{"suite"};
    arguments.insert(arguments.end(), words.begin(), words.end());
    std::ostringstream out;
    std::ostringstream err;
    RunContext context{
        .out = out,
        .err = err,
        .environment = [this](std::string_view name) -> std::optional<std::string> {
            // A missing name gives nullopt, a name set to "" gives an empty string; the harness
            // treats the two differently for QOV_TEST_THREADS.
            const auto found = environment.find(name);
            if (found == environment.end()) return std::nullopt;
            return found->second;
        },
        .out_is_terminal = out_is_terminal,
        .processor_count = processor_count,
        .write_failure_reason = {},
    };
    // Assigned only when set, so that the default in RunContext survives otherwise.
    if (long_running_notice) context.long_running_notice = *long_running_notice;
    // Qualified because a plain run would find this member function instead.
    const int status = qov::harness::run(table, arguments, context);
    return RunOutput{status, out.str(), err.str()};
}

Driver unstable_driver() {
    Driver driver;
    driver.environment = {{"QOV_TEST_UNSTABLE", "1"}};
    return driver;
}

TestCase make_case(std::string_view name, void (*entry)()) {
    return TestCase{
        .name = name,
        .source_file = "tests\\harness",
        .start_line = 1,
        .start_column = 4,
        .end_line = 1,
        .end_column = static_cast<std::uint32_t>(4 + name.size()),
        .ignored = false,
        .ignore_message = {},
        .expects_failure = false,
        .kind = CaseKind::Integration,
        .entry = entry,
    };
}

std::string without_times(const std::string& report) {
    static const std::regex finished(R"(finished in [0-9]+\.[0-9]+s)");
    // The class includes e and the minus sign to cover exponents such as 1e-05.
    static const std::regex exec_time(R"("exec_time": [0-9.e-]+)");
    static const std::regex junit_time(R"(time="[0-9.e-]+")");
    static const std::regex case_time(R"(<[0-9]+\.[0-9]+s>)");
    std::string text = std::regex_replace(report, finished, "finished in Ts");
    text = std::regex_replace(text, exec_time, "\"exec_time\": T");
    text = std::regex_replace(text, junit_time, "time=\"T\"");
    return std::regex_replace(text, case_time, "<Ts>");
}

void print_command_line(const std::vector<std::string>& words,
                        const std::map<std::string, std::string, std::less<>>& environment, std::ostream* out) {
    for (const auto& [name, value] : environment) *out << name << '=' << value << ' ';
    *out << "suite";
    for (const auto& word : words) *out << " '" << word << '\'';
}

}  // namespace qov::harness::testing
