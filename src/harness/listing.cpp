/*
 * Writes a selection as name lines, as JSON objects or as a plain log, in the order the selection
 * holds its cases. Nothing here flushes or tests the stream, so the caller must do both to learn
 * of a failed write.
 */
#include "harness/listing.h"

#include "harness/text_forms.h"

namespace qov::harness {

namespace {

// Tools that drive a runner parse the terse listing line by line, so it holds
// the name lines alone; the totals are for a person reading the pretty one.
void write_plain(std::ostream& out, const Selection& selection, bool with_totals) {
    for (const auto& selected : selection.cases) out << selected.test->name << ": test\n";
    if (!with_totals) return;
    const std::size_t tests = selection.cases.size();
    // The blank line parts the totals from the names, so an empty selection does without it.
    if (tests != 0) out << "\n";
    out << counted(tests, "test") << ", " << counted(0, "benchmark") << "\n";
}

void write_json(std::ostream& out, const Selection& selection) {
    out << R"({ "type": "suite", "event": "discovery" })"
        << "\n";
    std::size_t ignored = 0;
    for (const auto& selected : selection.cases) {
        const TestCase& test = *selected.test;
        // The flag comes from the selection, not from the test's own `ignored` field. The "ignore"
        // key reads the same flag, so the count and the objects agree.
        if (selected.ignored) ++ignored;
        // Every object has the same keys; a test without an ignore message gets an empty text.
        out << R"({ "type": "test", "event": "discovered", "name": ")" << json_escaped(test.name) << R"(", "ignore": )"
            << (selected.ignored ? "true" : "false") << R"(, "ignore_message": ")" << json_escaped(test.ignore_message)
            << R"(", "source_path": ")" << json_escaped(test.source_file) << R"(", "start_line": )" << test.start_line
            << R"(, "start_col": )" << test.start_column << R"(, "end_line": )" << test.end_line << R"(, "end_col": )"
            << test.end_column << " }\n";
    }
    const std::size_t tests = selection.cases.size();
    // Ignored cases are part of `tests`, and with no benchmarks the total is the same number.
    out << R"({ "type": "suite", "event": "completed", "tests": )" << tests << R"(, "benchmarks": 0, "total": )"
        << tests << R"(, "ignored": )" << ignored << " }\n";
}

}  // namespace

void write_listing(std::ostream& out, const Selection& selection, OutputFormat format) {
    if (format == OutputFormat::Json) {
        write_json(out, selection);
    } else {
        // Each format other than Json gets the plain lines, and Terse alone drops the totals.
        write_plain(out, selection, format != OutputFormat::Terse);
    }
}

void write_listing_log(std::ostream& log, const Selection& selection) {
    for (const auto& selected : selection.cases) log << "test " << selected.test->name << "\n";
}

}  // namespace qov::harness
