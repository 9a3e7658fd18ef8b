/*
 * Builds the time options from two environment variables, read through the lookup the caller
 * passes in. An unset variable takes its default pair, but one that is set and malformed is
 * refused rather than replaced by the default. The unit limits are read first, so when both
 * variables are bad the error speaks of that one alone.
 */
#include "harness/time_limits.h"

#include "harness/number_text.h"

namespace qov::harness {

namespace {

std::expected<TimeLimits, std::string> limits_from(const Environment& environment, const char* variable,
                                                   TimeLimits fallback) {
    const auto text = environment(variable);
    if (!text) return fallback;
    const auto refuse = [&](std::string_view why) {
        return std::unexpected(std::string(variable) + " is `" + *text + "`, should be " + std::string(why));
    };
    const auto comma = text->find(',');
    if (comma == std::string::npos)
        return refuse("two numbers of milliseconds separated by a comma (WARN_MS,CRITICAL_MS).");
    const auto warn = parse_unsigned(std::string_view(*text).substr(0, comma));
    const auto critical = parse_unsigned(std::string_view(*text).substr(comma + 1));
    if (!warn || !critical) return refuse("two numbers of milliseconds separated by a comma (WARN_MS,CRITICAL_MS).");
    // Equal limits are accepted: "100,100" leaves no range between warning and critical.
    if (*warn > *critical) return refuse("a warning limit no greater than the critical limit.");
    constexpr std::uint64_t longest = 1000ULL * 60 * 60 * 24 * 365;  // a year keeps the arithmetic far from overflow
    // Checking the critical limit is enough, since the warning limit is known by now to be no
    // greater. It also makes the casts to signed 64-bit below lossless.
    if (*critical > longest) return refuse("limits of at most a year.");
    return TimeLimits{std::chrono::milliseconds(static_cast<std::int64_t>(*warn)),
                      std::chrono::milliseconds(static_cast<std::int64_t>(*critical))};
}

}  // namespace

std::expected<TimeOptions, std::string> time_options_from(const Environment& environment, bool fail_on_excess) {
    using std::chrono::milliseconds;
    const auto unit = limits_from(environment, "QOV_TEST_TIME_UNIT", {milliseconds(50), milliseconds(100)});
    if (!unit) return std::unexpected(unit.error());
    const auto integration =
        limits_from(environment, "QOV_TEST_TIME_INTEGRATION", {milliseconds(500), milliseconds(1000)});
    if (!integration) return std::unexpected(integration.error());
    return TimeOptions{fail_on_excess, *unit, *integration};
}

}  // namespace qov::harness
