// The product's suite: a constant case table handed to the harness. Serialization
// cases build outcome records by hand and look for fragments of their JSON;
// behavioural cases call the commands against the home the environment names.

#include "harness/harness.h"
#include "owl/outcomes.h"

#include <array>
#include <string>
#include <string_view>

namespace {

using qov::harness::check;
using qov::harness::fail;

// The fragment written as a quoted text literal, every double quote escaped.
std::string quoted(std::string_view fragment) {
    std::string literal = "\"";
    for (char c : fragment) {
        if (c == '"') literal += '\\';
        literal += c;
    }
    return literal + "\"";
}

void check_contains(const std::string& json, std::string_view fragment,
                    std::source_location location = std::source_location::current()) {
    if (json.find(fragment) == std::string::npos) {
        fail("assertion failed: json.contains(" + quoted(fragment) + ")", location);
    }
}

template <typename Record>
std::string json_of(const Record& record, std::source_location location = std::source_location::current()) {
    auto json = qov::to_json(record);
    if (!json) fail("to_json failed: " + json.error(), location);
    return *json;
}

void test_send_outcome_serializes() {
    const std::string json = json_of(qov::SendOutcome{"test", qov::SendStatus::NoPerch, false});
    check_contains(json, R"("target":"test")");
    check_contains(json, R"("status":"no_perch")");
    check_contains(json, R"("queued":false)");
}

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
    outcome.online.push_back(qov::AgentInfo{"agent1", 3, "listener", true, false});
    const std::string json = json_of(outcome);
    check_contains(json, R"("id":"agent1")");
    check_contains(json, R"("pending":3)");
}

void test_stop_outcome_serializes() {
    const std::string json = json_of(qov::StopOutcome{{"agent1"}, qov::StopMode::Single});
    check_contains(json, R"("stopped":["agent1"])");
    check_contains(json, R"("mode":"single")");
}

void test_doctor_outcome_serializes() {
    qov::DoctorOutcome outcome;
    outcome.checks.push_back(qov::DoctorCheck{"test-check", "pass", "all good"});
    outcome.pass_count = 1;
    const std::string json = json_of(outcome);
    check_contains(json, R"("name":"test-check")");
    check_contains(json, R"("pass_count":1)");
}

// Each entry records where its case's name stands in the suite's source.
constexpr qov::harness::TestCase entry(std::string_view name, std::uint32_t line, void (*function)()) {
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

constexpr std::array cases{
    entry("test_doctor_outcome_serializes", 79, test_doctor_outcome_serializes),
    entry("test_list_outcome_serializes", 49, test_list_outcome_serializes),
    entry("test_ring_outcome_serializes", 24, test_ring_outcome_serializes),
    entry("test_send_outcome_serializes", 10, test_send_outcome_serializes),
    entry("test_stop_outcome_serializes", 67, test_stop_outcome_serializes),
    entry("test_whoami_outcome_serializes", 37, test_whoami_outcome_serializes),
};

}  // namespace

int main(int argc, char** argv) { return qov::harness::run_main(cases, argc, argv); }
