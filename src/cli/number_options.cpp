#include "cli/number_options.h"

#include <string>

namespace qov::cli {

CLI::Validator whole_number(std::uint64_t minimum, std::uint64_t maximum) {
    return CLI::Validator(
        [minimum, maximum](const std::string& text) {
            return whole_number_problem(text, minimum, maximum).value_or(std::string());
        },
        "");
}

CLI::Validator seconds(double maximum) {
    return CLI::Validator(
        [maximum](const std::string& text) { return seconds_problem(text, maximum).value_or(std::string()); }, "");
}

}  // namespace qov::cli
