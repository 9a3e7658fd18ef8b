// The harness's command line, whatever words it is given. The input is split
// at NUL bytes into words; its first byte picks the environment, so that the
// options that need QOV_TEST_UNSTABLE and the timing variables are reached.
// The parse must be a function of its input, and the harness must answer
// every refused line with "error: " and the same message, status 101 and
// nothing on standard output. Lines that ask for a listing or the usage text
// are run as well; lines that would run cases or write a log file are not.

#include "fuzz_check.h"
#include "harness/harness.h"
#include "harness/options.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace {

using qov::fuzzing::require;
namespace harness = qov::harness;

void passes() {}

constexpr harness::TestCase table[] = {
    {.name = "alpha", .source_file = "fuzz.cpp", .kind = harness::CaseKind::Unit, .entry = passes},
    {.name = "beta::gamma", .source_file = "fuzz.cpp", .ignored = true, .entry = passes},
    {.name = "beta::delta", .source_file = "fuzz.cpp", .expects_failure = true, .entry = passes},
};

std::vector<std::string> split_words(std::string_view text) {
    std::vector<std::string> words;
    while (true) {
        const auto end = text.find('\0');
        words.emplace_back(text.substr(0, end));
        if (end == std::string_view::npos) return words;
        text.remove_prefix(end + 1);
    }
}

std::map<std::string, std::string, std::less<>> environment_from(std::uint8_t choice, std::string_view value) {
    std::map<std::string, std::string, std::less<>> environment;
    if (choice & 1) environment["QOV_TEST_UNSTABLE"] = "1";
    if (choice & 2) environment["QOV_TEST_TIME_UNIT"] = std::string(value);
    if (choice & 4) environment["QOV_TEST_TIME_INTEGRATION"] = std::string(value);
    if (choice & 8) environment["QOV_TEST_SHUFFLE"] = std::string(value);
    if (choice & 16) environment["QOV_TEST_SHUFFLE_SEED"] = std::string(value);
    return environment;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    std::vector<std::string> words = split_words(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
    // The last word doubles as the value of every variable the first byte sets.
    const auto variables = environment_from(data[0], words.back());
    const harness::Environment environment = [&](std::string_view name) -> std::optional<std::string> {
        const auto found = variables.find(name);
        if (found == variables.end()) return std::nullopt;
        return found->second;
    };

    const auto command = harness::parse_options(words, environment);
    const auto again = harness::parse_options(words, environment);
    require(command.has_value() == again.has_value(), "the same line parses the same way twice");
    if (!command) {
        require(!command.error().empty(), "a refused line says why");
        require(command.error() == again.error(), "the same line is refused for the same reason");
    }

    const auto* options = command ? std::get_if<harness::Options>(&*command) : nullptr;
    const bool safe_to_run = !command || !options || (options->list && !options->logfile);
    if (!safe_to_run) return 0;

    std::ostringstream out;
    std::ostringstream err;
    const harness::RunContext context{.out = out, .err = err, .environment = environment};
    std::vector<std::string> arguments{"suite"};
    arguments.insert(arguments.end(), words.begin(), words.end());
    const int status = harness::run(table, arguments, context);
    if (!command) {
        require(status == 101, "a refused line ends with status 101");
        require(out.str().empty(), "a refused line writes nothing on standard output");
        require(err.str() == "error: " + command.error() + "\n", "a refused line writes its error alone");
    } else {
        require(status == 0, "a listing or the usage text ends with status 0");
    }
    return 0;
}
