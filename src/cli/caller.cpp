#include "cli/caller.h"

#include "cli/output.h"
#include "cli/text_view.h"
#include "common/home.h"
#include "common/random_identifier.h"
#include "platform/environment.h"
#include "platform/process_state.h"
#include "platform/processes.h"
#include "platform/standard_input.h"
#include "platform/utf8.h"

namespace qov::cli {

namespace {

// Set but not Unicode is not the same as unset: acting as nobody, or as
// another owl, would hide the caller the user meant. Every command says so
// in the same words.
std::expected<std::optional<std::string>, int> owl_variable() {
    auto owl = platform::environment_text("OWL");
    if (!owl) return std::unexpected(usage_error("OWL is not valid UTF-8 text"));
    if (auto& text = *owl; text && !text->empty()) return std::move(*text);
    return std::nullopt;
}

std::expected<std::string, int> checked(std::string id, std::string_view what) {
    if (auto problem = owl_id_problem(id, what)) return std::unexpected(usage_error(*problem));
    return id;
}

Error refused(std::string text) { return Error(ErrorKind::invalid_argument, std::move(text)); }

}  // namespace

std::optional<std::string> owl_id_problem(std::string_view id, std::string_view what) {
    const std::string name(what);
    if (!is_valid_utf8(id)) return name + " is not valid UTF-8 text";
    if (id.size() > max_owl_id_bytes) {
        return name + " is too long for an owl id: " + std::to_string(id.size()) + " bytes, at most " +
               std::to_string(max_owl_id_bytes);
    }
    if (!is_owl_id(id)) return name + " is not a plain owl id: \"" + shown(id) + "\"";
    return std::nullopt;
}

std::expected<std::string, int> caller_id(const std::optional<std::string>& option, std::string_view option_name) {
    auto id = find_caller_id(option, option_name);
    if (!id) return std::unexpected(usage_error(id.error().message()));
    return std::move(*id);
}

Result<std::string> find_caller_id(const std::optional<std::string>& option, std::string_view option_name) {
    std::string id;
    std::string_view what = option_name;
    if (option) {
        id = *option;
    } else {
        auto owl = platform::environment_text("OWL");
        if (!owl) return std::unexpected(refused("OWL is not valid UTF-8 text"));
        std::optional<std::string>& value = *owl;
        if (!value || value->empty()) {
            return std::unexpected(refused("no owl id: give " + std::string(option_name) + " ID or set OWL"));
        }
        id = std::move(*value);
        what = "OWL";
    }
    if (auto problem = owl_id_problem(id, what)) return std::unexpected(refused(std::move(*problem)));
    return id;
}

bool caller_has_ended(std::uint32_t caller) {
    if (caller <= 1 || !platform::process_is_running(caller)) return true;
    const auto caller_started = platform::process_start_time(caller);
    const auto own_start = platform::process_start_time(platform::current_process_id());
    return caller_started && own_start && *caller_started > *own_start;
}

std::string listener_session_id() {
    const auto session = platform::environment_variable("OWL_SESSION");
    return session && !session->empty() ? *session : random_identifier();
}

std::expected<std::string, int> caller_id_from_environment() {
    auto owl = owl_variable();
    if (!owl) return std::unexpected(owl.error());
    auto& value = *owl;
    if (!value) return std::unexpected(fail("OWL is not set"));
    return checked(std::move(*value), "OWL");
}

std::expected<std::string, int> sender_id(const std::optional<std::string>& option) {
    if (option) {
        if (!is_valid_utf8(*option)) return std::unexpected(fail("the sender id is not valid UTF-8 text"));
        return *option;
    }
    auto owl = owl_variable();
    if (!owl) return std::unexpected(owl.error());
    return owl->value_or(std::string());
}

std::expected<std::string, int> message_body(const std::optional<std::string>& argument) {
    if (argument && *argument != "-") {
        if (!is_valid_utf8(*argument)) return std::unexpected(fail("the message is not valid UTF-8 text"));
        return *argument;
    }
    auto input = platform::read_standard_input();
    if (!input) {
        return std::unexpected(fail(input.error().with_context("cannot read the message from standard input").text()));
    }
    if (!is_valid_utf8(*input)) return std::unexpected(fail("the message is not valid UTF-8 text"));
    return std::move(*input);
}

}  // namespace qov::cli
