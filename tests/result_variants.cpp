// The product's suite: a constant case table handed to the harness. Serialization
// cases build outcome records by hand and look for fragments of their JSON;
// behavioural cases call the commands against the home the environment names.

#include "common/home.h"
#include "harness/harness.h"
#include "owl/message_outcomes.h"
#include "owl/owl_outcomes.h"
#include "owl/upkeep_outcomes.h"
#include "suite_operations.h"

#include <array>
#include <filesystem>
#include <source_location>
#include <string>
#include <string_view>

namespace {

using qov::harness::check;
using qov::harness::check_equal;
using qov::harness::fail;

// The fragment written as a quoted text literal, every double quote escaped.
std::string quoted(std::string_view fragment) {
    // For example, "a":1 becomes "\"a\":1". Only double quotes are escaped; a backslash in the
    // fragment passes through unchanged.
    std::string literal = "\"";
    for (char c : fragment) {
        if (c == '"') literal += '\\';
        literal += c;
    }
    return literal + "\"";
}

// A plain substring search: the order of fields does not matter, but spacing does, and "pending":3
// would also be found in "pending":30. The default location is evaluated at the call, so a failure
// points at the line of the case, not at this helper.
void check_contains(const std::string& json, std::string_view fragment,
                    std::source_location location = std::source_location::current()) {
    if (json.find(fragment) == std::string::npos) {
        fail("assertion failed: json.contains(" + quoted(fragment) + ")", location);
    }
}

// The dereference at the end relies on fail not returning when serialization gave an error.
template <typename Record>
std::string json_of(const Record& record, std::source_location location = std::source_location::current()) {
    auto json = qov::to_json(record);
    if (!json) fail("to_json failed: " + json.error().text(), location);
    return *json;
}

// Pins the enum's text form, NoPerch as "no_perch", and the flag as a bare JSON boolean.
void test_send_outcome_serializes() {
    const std::string json = json_of(qov::SendOutcome{"test", qov::SendStatus::NoPerch, false});
    check_contains(json, R"("target":"test")");
    check_contains(json, R"("status":"no_perch")");
    check_contains(json, R"("queued":false)");
}

// An absent reply must still appear as a key with the value null; leaving the key out would fail
// the case.
void test_ring_outcome_serializes() {
    const std::string json = json_of(qov::RingOutcome{"target", qov::RingStatus::Queued, std::nullopt});
    check_contains(json, R"("status":"queued")");
    check_contains(json, R"("reply":null)");
}

void test_whoami_outcome_serializes() {
    const std::string json = json_of(qov::WhoamiOutcome{"test-agent", true});
    check_contains(json, R"("owl_id":"test-agent")");
    check_contains(json, R"("is_live":true)");
}

void test_list_outcome_serializes() {
    qov::ListOutcome outcome;
    // Only the id and the count of 3 are looked for below; the remaining values just complete the
    // record.
    outcome.online.push_back(qov::AgentInfo{"agent1", 3, "listener", true, false});
    const std::string json = json_of(outcome);
    check_contains(json, R"("id":"agent1")");
    check_contains(json, R"("pending":3)");
}

// Even a single stopped owl is reported as an array, here with one element.
void test_stop_outcome_serializes() {
    const std::string json = json_of(qov::StopOutcome{{"agent1"}, qov::StopMode::Single});
    check_contains(json, R"("stopped":["agent1"])");
    check_contains(json, R"("mode":"single")");
}

void test_doctor_outcome_serializes() {
    qov::DoctorOutcome outcome;
    outcome.checks.push_back(qov::DoctorCheck{"test-check", "pass", "all good"});
    // Set by hand to match the one row pushed above, since nothing in this case derives the count
    // from the rows.
    outcome.pass_count = 1;
    const std::string json = json_of(outcome);
    check_contains(json, R"("name":"test-check")");
    check_contains(json, R"("pass_count":1)");
}

// A behavioural case needs an outcome; an error fails the case with its text.
template <typename Result>
auto outcome_of(Result result, std::source_location location = std::source_location::current()) {
    // The error is appended directly, without the text() call json_of needs, so Result must carry
    // an error that can be joined to a string. The value is then moved out of the by-value
    // parameter.
    if (!result) fail("operation returned an error: " + result.error(), location);
    return std::move(*result);
}

// Depends on the home holding no perch of this name; creating one would change the status this
// case expects.
void test_send_result_no_perch() {
    const auto outcome = outcome_of(qov::send_result("nonexistent-test-perch-xyz", "test-from", "hello"));
    check(outcome.status == qov::SendStatus::NoPerch, "matches!(outcome.status, SendStatus::NoPerch)");
    check(!outcome.queued, "!outcome.queued");
}

// The perch is created first so that the blank body, not a missing perch, decides the status. The
// body is three spaces rather than an empty string, so whitespace alone must count as empty.
void test_send_result_empty_body() {
    if (auto perch = qov::perch_dir("test-empty-body-perch")) {
        std::error_code ignored;
        std::filesystem::create_directories(*perch, ignored);
    }
    auto result = qov::send_result("test-empty-body-perch", "test-from", "   ");
    // The perch is removed before the result is examined, so a failing check below does not leave
    // the directory in the home.
    if (auto perch = qov::perch_dir("test-empty-body-perch")) {
        std::error_code ignored;
        std::filesystem::remove_all(*perch, ignored);
    }
    const auto outcome = outcome_of(std::move(result));
    check(outcome.status == qov::SendStatus::EmptyMessage, "matches!(outcome.status, SendStatus::EmptyMessage)");
}

// Passes on any successful listing; the contents depend on the home and are not examined.
void test_list_result_returns_outcome() { outcome_of(qov::list_result(false, false, false)); }

// With no owl online the loop checks nothing and the case rests on the offline list being empty.
void test_list_result_online_only() {
    const auto outcome = outcome_of(qov::list_result(true, false, false));
    for (const auto& info : outcome.online) check(info.online, "info.online");
    check(outcome.offline.empty(), "outcome.offline.is_empty()");
}

// With no id given and the flag off, the call must return an error rather than an outcome with
// nothing stopped.
void test_stop_result_no_args() {
    const auto result = qov::stop_result(std::nullopt, false);
    check(!result.has_value(), "result.is_err()");
}

void test_doctor_result_has_checks() {
    const auto outcome = outcome_of(qov::doctor_result(false));
    if (outcome.checks.empty()) fail("doctor should have at least 1 check");
    // Each row must be counted exactly once: 4 passes, 1 warning and 1 failure need 6 rows. A row
    // whose status reached none of the three counters would break the sum.
    check_equal(outcome.pass_count + outcome.warn_count + outcome.fail_count, outcome.checks.size());
}

// The status is plain text, so the compiler cannot limit it to these three words. An empty list
// would pass here; test_doctor_result_has_checks rules that out.
void test_doctor_result_valid_statuses() {
    const auto outcome = outcome_of(qov::doctor_result(false));
    for (const auto& row : outcome.checks) {
        if (row.status != "pass" && row.status != "warn" && row.status != "fail") {
            fail("unexpected status: " + row.status);
        }
    }
}

// Each entry records where its case's name stands in the listing: the line
// is the case's published position, the one the suite's listing has always
// given and that tools reading it compare against, not the line of its row
// here. The source file's name and the columns are the listing's fixed form.
constexpr qov::harness::TestCase entry(std::string_view name, std::uint32_t line, void (*function)()) {
    // The end column is the start column plus the length of the name: test_stop_result_no_args has
    // 24 characters, so it runs from 4 to 28. Start and end line are the same.
    return qov::harness::TestCase{
        .name = name,
        .source_file = "tests\\result_variants",
        .start_line = line,
        .start_column = 4,
        .end_line = line,
        .end_column = static_cast<std::uint32_t>(4 + name.size()),
        .ignored = false,
        .ignore_message = {},
        .expects_failure = false,
        .kind = qov::harness::CaseKind::Integration,
        .entry = function,
    };
}

// A case runs only if it has a row here; defining its function is not enough. Rows are sorted by
// name, so the line numbers are not in ascending order. The table is a compile-time constant, and
// its names are views of string literals, which live as long as the program.
constexpr std::array cases{
    entry("test_doctor_outcome_serializes", 79, test_doctor_outcome_serializes),
    entry("test_doctor_result_has_checks", 143, test_doctor_result_has_checks),
    entry("test_doctor_result_valid_statuses", 153, test_doctor_result_valid_statuses),
    entry("test_list_outcome_serializes", 49, test_list_outcome_serializes),
    entry("test_list_result_online_only", 131, test_list_result_online_only),
    entry("test_list_result_returns_outcome", 122, test_list_result_returns_outcome),
    entry("test_ring_outcome_serializes", 24, test_ring_outcome_serializes),
    entry("test_send_outcome_serializes", 10, test_send_outcome_serializes),
    entry("test_send_result_empty_body", 109, test_send_result_empty_body),
    entry("test_send_result_no_perch", 99, test_send_result_no_perch),
    entry("test_stop_outcome_serializes", 67, test_stop_outcome_serializes),
    entry("test_stop_result_no_args", 165, test_stop_result_no_args),
    entry("test_whoami_outcome_serializes", 37, test_whoami_outcome_serializes),
};

}  // namespace

int main(int argc, char** argv) { return qov::harness::run_main(cases, argc, argv); }
