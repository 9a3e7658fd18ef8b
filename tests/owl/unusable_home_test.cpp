// A home that is a regular file cannot hold an owlery: every entry point that
// resolves the home fails as a whole with the owlery's fixed text, instead of
// returning an outcome made of nothing.

#include "common/liveness.h"
#include "suite_operations.h"

#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace qov::testing {
namespace {

// The error text of a result, or nothing when it holds a value.
template <typename Value>
std::optional<std::string> error_of(const std::expected<Value, std::string>& result) {
    if (result) return std::nullopt;
    return result.error();
}

template <typename Value>
std::optional<std::string> error_of(const Result<Value>& result) {
    if (result) return std::nullopt;
    return result.error().text();
}

TEST(UnusableHome, EveryEntryPointFailsWithTheOwleryText) {
    TempHomeInEnvironment home;
    write_text(home.home(), "not a directory");
    struct Case {
        const char* name;
        std::function<std::optional<std::string>()> run;
    };
    const std::vector<Case> cases{
        {"send", [] { return error_of(send_result("someone", "me", "hello")); }},
        {"list", [] { return error_of(list_result(false, false, false)); }},
        {"stop one", [] { return error_of(stop_result("someone", false)); }},
        {"stop all", [] { return error_of(stop_result(std::nullopt, true)); }},
        // The layout check still runs on the home; the owlery check then fails.
        {"doctor", [] { return error_of(doctor_result(false)); }},
        {"online test", [] { return error_of(is_perch_online("owl-a")); }},
    };
    for (const auto& c : cases) {
        const auto error = c.run();
        ASSERT_TRUE(error.has_value()) << c.name;
        EXPECT_TRUE(error->starts_with("Failed to create owlery directory: ")) << c.name << ": " << *error;
    }
    EXPECT_TRUE(std::filesystem::is_regular_file(home.home()));
}

}  // namespace
}  // namespace qov::testing
