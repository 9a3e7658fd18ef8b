/*
 * Turns the samples of a benchmark run into a text table and into JSON. The samples stay raw in
 * their Series; medians, best times and ratios are worked out anew when a report asks for them, so
 * both outputs draw on the same figures. Empty sample lists yield 0 instead of an error. Nothing
 * is measured or judged here: the verdict on a target arrives ready-made from the caller.
 */
#include "report.h"

#include <algorithm>
#include <cstdio>

namespace qov::bench {

namespace {

// An even count gives the upper of the two middle values, not their mean: 100, 200, 300 and 400
// give 300.
long median_of(std::vector<long> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The pattern must hold exactly one conversion, for a double. The result is cut at 63 characters,
// and the words around the number count towards that.
std::string format(const char* pattern, double value) {
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

// Fills on the left, so columns line up at their right edge. Text wider than its column is kept
// whole and pushes the rest of the row to the right.
std::string padded(std::string text, std::size_t width) {
    if (text.size() < width) text.insert(0, width - text.size(), ' ');
    return text;
}

}  // namespace

// Sorts its own copy, because sorting the caller's samples would break the pairing by round that
// paired_ratio relies on. An even count gives the mean of the two middle values: 1, 2, 4 and 9
// give 3.
double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

double Series::ours_median() const { return median(ours_seconds); }
double Series::floor_median() const { return median(floor_seconds); }
double Series::ours_best() const { return ours_seconds.empty() ? 0 : std::ranges::min(ours_seconds); }
double Series::floor_best() const { return floor_seconds.empty() ? 0 : std::ranges::min(floor_seconds); }
long Series::ours_rss() const { return median_of(ours_rss_kilobytes); }
long Series::floor_rss() const { return median_of(floor_rss_kilobytes); }

namespace {

// Sample i of both lists must come from the same round. Samples without a partner are ignored, and
// a round whose floor value is 0 is dropped to avoid dividing by it; with no usable round the
// result is 0. For ours 2 and 6 against floor 1 and 2 the ratios are 2 and 3, so the result is
// 2.5, while dividing the medians, 4 by 1.5, would give 2.67.
double paired_ratio(const std::vector<double>& ours, const std::vector<double>& floor) {
    std::vector<double> ratios;
    for (std::size_t i = 0; i < ours.size() && i < floor.size(); ++i) {
        if (floor[i] > 0) ratios.push_back(ours[i] / floor[i]);
    }
    return median(ratios);
}

}  // namespace

double Series::ratio() const { return paired_ratio(ours_seconds, floor_seconds); }
double Series::cpu_ratio() const { return paired_ratio(ours_cpu_seconds, floor_cpu_seconds); }

void print_report(std::ostream& out, const RunContext& context, const std::vector<Series>& series,
                  const std::vector<Series>& effects, const std::vector<Target>& targets) {
    out << "qov owl benchmarks: ours against the floor, median of " << context.rounds << " interleaved rounds (seed "
        << context.seed << ")\n";
    out << "SQLite " << context.sqlite_version << " [" << context.sqlite_options << "]\n";
    out << format("load average %.2f", context.load_before) << format(" before, %.2f after\n\n", context.load_after);

    out << padded("operation", 16) << padded("perches", 8) << padded("ours ms", 11) << padded("floor ms", 11)
        << padded("ratio", 8) << padded("CPU ratio", 10) << padded("ours us/unit", 14) << padded("floor us/unit", 15)
        << padded("ours RSS KB", 13) << padded("floor RSS KB", 14) << "  same result\n";
    // The widths in this loop repeat those of the heading above, so a change to one needs the same
    // change in the other.
    for (const Series& s : series) {
        // Turns seconds into microseconds per unit: with 1000 units the factor is 1000, so 0.5 s
        // becomes 500 us. The count of units must not be 0.
        const double per_unit = 1e6 / static_cast<double>(s.units);
        out << padded(s.operation, 16) << padded(std::to_string(s.perches), 8)
            << padded(format("%.2f", s.ours_median() * 1e3), 11) << padded(format("%.2f", s.floor_median() * 1e3), 11)
            << padded(format("%.3f", s.ratio()), 8) << padded(format("%.3f", s.cpu_ratio()), 10)
            << padded(format("%.1f", s.ours_median() * per_unit) + "/" + s.unit, 14)
            << padded(format("%.1f", s.floor_median() * per_unit) + "/" + s.unit, 15)
            << padded(std::to_string(s.ours_rss()), 13) << padded(std::to_string(s.floor_rss()), 14) << "  "
            << (s.ours_summary == s.floor_summary ? "yes" : "NO (" + s.ours_summary + " | " + s.floor_summary + ")")
            << "\n";
    }
    // Without effects the whole section is left out, whereas the JSON keeps an empty list.
    if (!effects.empty()) {
        out << "\nSQLite build options, on the floor: the vendored build against SQLite's defaults\n";
        out << padded("operation", 16) << padded("perches", 8) << padded("vendored us/unit", 18)
            << padded("defaults us/unit", 18) << padded("ratio", 8) << padded("CPU ratio", 10) << "\n";
        // The vendored build sits in the fields named ours, so a ratio below 1 means that it was
        // the faster one.
        for (const Series& s : effects) {
            const double per_unit = 1e6 / static_cast<double>(s.units);
            out << padded(s.operation, 16) << padded(std::to_string(s.perches), 8)
                << padded(format("%.1f", s.ours_median() * per_unit) + "/" + s.unit, 18)
                << padded(format("%.1f", s.floor_median() * per_unit) + "/" + s.unit, 18)
                << padded(format("%.3f", s.ratio()), 8) << padded(format("%.3f", s.cpu_ratio()), 10) << "\n";
        }
    }
    out << "\ntargets\n";
    for (const Target& t : targets) {
        out << "  " << (t.holds ? "holds " : "MISSED") << "  " << t.name << ": " << format("%.3f", t.measured) << " "
            << t.unit << " (limit " << format("%.3f", t.limit) << ")" << (t.note.empty() ? "" : "; " + t.note) << "\n";
    }
}

namespace {

// Keeps the raw samples beside the derived figures, so that a tool can work them out again. Times
// are in seconds, apart from the costs per unit in microseconds, while the table shows
// milliseconds.
nlohmann::json series_json(const std::vector<Series>& series) {
    // An explicit array, since a default json value is null and an empty list of series would then
    // be written as null instead of [].
    nlohmann::json measurements = nlohmann::json::array();
    for (const Series& s : series) {
        const double per_unit = 1e6 / static_cast<double>(s.units);
        measurements.push_back({{"operation", s.operation},
                                {"perches", s.perches},
                                {"unit", s.unit},
                                {"units", s.units},
                                {"ours_seconds", s.ours_seconds},
                                {"floor_seconds", s.floor_seconds},
                                {"ours_median_seconds", s.ours_median()},
                                {"floor_median_seconds", s.floor_median()},
                                {"ours_best_seconds", s.ours_best()},
                                {"floor_best_seconds", s.floor_best()},
                                {"ratio", s.ratio()},
                                {"ours_cpu_seconds", s.ours_cpu_seconds},
                                {"floor_cpu_seconds", s.floor_cpu_seconds},
                                {"cpu_ratio", s.cpu_ratio()},
                                {"ours_microseconds_per_unit", s.ours_median() * per_unit},
                                {"floor_microseconds_per_unit", s.floor_median() * per_unit},
                                {"ours_peak_rss_kilobytes", s.ours_rss()},
                                {"floor_peak_rss_kilobytes", s.floor_rss()},
                                {"ours_result", s.ours_summary},
                                {"floor_result", s.floor_summary}});
    }
    return measurements;
}

}  // namespace

nlohmann::json report_json(const RunContext& context, const std::vector<Series>& series,
                           const std::vector<Series>& effects, const std::vector<Target>& targets) {
    nlohmann::json target_list = nlohmann::json::array();
    for (const Target& t : targets) {
        target_list.push_back({{"name", t.name},
                               {"measured", t.measured},
                               {"limit", t.limit},
                               {"unit", t.unit},
                               {"holds", t.holds},
                               {"note", t.note}});
    }
    return {{"seed", context.seed},
            {"rounds", context.rounds},
            {"load_average_before", context.load_before},
            {"load_average_after", context.load_after},
            {"sqlite_version", context.sqlite_version},
            {"sqlite_options", context.sqlite_options},
            {"measurements", series_json(series)},
            {"sqlite_options_effect", series_json(effects)},
            {"targets", target_list}};
}

}  // namespace qov::bench
