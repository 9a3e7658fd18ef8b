#include "cli/hook/hook_input.h"

#include "cli/input_limits.h"

#include <nlohmann/json.hpp>

namespace qov::cli {

namespace {

std::unexpected<Error> refused(std::string text) {
    return std::unexpected(Error(ErrorKind::invalid_argument, std::move(text)));
}

Result<std::optional<std::string>> text_field(const nlohmann::json& input, const char* name) {
    const auto found = input.find(name);
    if (found == input.end() || found->is_null()) return std::nullopt;
    if (!found->is_string()) return refused(std::string("the hook input's \"") + name + "\" is not a string");
    return found->get<std::string>();
}

Result<bool> flag_field(const nlohmann::json& input, const char* name) {
    const auto found = input.find(name);
    if (found == input.end() || found->is_null()) return false;
    if (!found->is_boolean()) return refused(std::string("the hook input's \"") + name + "\" is not true or false");
    return found->get<bool>();
}

}  // namespace

Result<HookInput> parse_hook_input(std::string_view text) {
    // The parser checks UTF-8 in every string, so what it accepts can be
    // written back out.
    if (auto problem = json_depth_problem(text)) return refused("the hook input is refused: " + *problem);
    const auto input = nlohmann::json::parse(text, nullptr, false);
    if (input.is_discarded()) return refused(std::string("the hook input is not JSON (the host sends one object)"));
    if (!input.is_object()) return refused(std::string("the hook input is not a JSON object"));
    HookInput parsed;
    auto session = text_field(input, "session_id");
    if (!session) return std::unexpected(std::move(session.error()));
    auto cwd = text_field(input, "cwd");
    if (!cwd) return std::unexpected(std::move(cwd.error()));
    auto held = flag_field(input, "stop_hook_active");
    if (!held) return std::unexpected(std::move(held.error()));
    parsed.session_id = std::move(*session);
    parsed.stop_hook_active = *held;
    parsed.cwd = std::move(*cwd);
    return parsed;
}

}  // namespace qov::cli
