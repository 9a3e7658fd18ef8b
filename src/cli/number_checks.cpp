#include "cli/number_checks.h"

#include <charconv>
#include <cmath>
#include <string>

namespace qov::cli {

namespace {

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

}  // namespace

std::optional<std::string> whole_number_problem(const std::string& text, std::uint64_t minimum, std::uint64_t maximum) {
    std::string refused =
        quoted(text) + " is not a whole number from " + std::to_string(minimum) + " to " + std::to_string(maximum);
    // from_chars alone would take a sign or stop early; digits only.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return refused;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return refused;
    if (value < minimum || value > maximum) return refused;
    return std::nullopt;
}

std::optional<std::string> seconds_problem(const std::string& text, double maximum) {
    std::string refused =
        quoted(text) + " is not a number of seconds from 0 to " + std::to_string(static_cast<std::uint64_t>(maximum));
    // Decimal digits with an optional point and exponent; from_chars
    // would also take "nan" and "inf".
    if (text.empty() || text.find_first_not_of("0123456789.eE+-") != std::string::npos || text.front() == '-' ||
        text.front() == '+') {
        return refused;
    }
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return refused;
    if (!std::isfinite(value) || value < 0 || value > maximum) return refused;
    return std::nullopt;
}

std::chrono::milliseconds whole_milliseconds(double seconds) {
    return std::chrono::milliseconds(static_cast<std::int64_t>(std::ceil(seconds * 1000.0)));
}

}  // namespace qov::cli
