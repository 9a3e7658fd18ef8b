#include "cli/owl_side_support.h"

#include "common/home.h"
#include "platform/platform.h"
#include "platform/utf8.h"

#include <iostream>

namespace qov::cli {

int fail(const std::string& text) {
    std::cerr << "error: " << text << "\n";
    return exit_failed;
}

int usage_error(const std::string& text) {
    std::cerr << "error: " << text << "\nRun 'owl --help' for usage.\n";
    return exit_usage;
}

bool write_out(const std::string& text) {
    std::cout << text;
    std::cout.flush();
    return static_cast<bool>(std::cout);
}

bool use_colour() {
    const auto no_colour = platform::environment_variable("NO_COLOR");
    return !(no_colour && !no_colour->empty());
}

bool terminal_output(bool json) { return !json && platform::standard_output_is_terminal(); }

std::expected<std::string, int> caller_id(const std::optional<std::string>& option, const char* option_name) {
    std::string id;
    std::string source;
    if (option) {
        id = *option;
        source = option_name;
    } else if (auto owl = platform::environment_variable("OWL"); owl && !owl->empty()) {
        id = std::move(*owl);
        source = "OWL";
    } else {
        return std::unexpected(usage_error(std::string("no owl id: give ") + option_name + " ID or set OWL"));
    }
    if (!is_valid_utf8(id) || !is_owl_id(id)) {
        return std::unexpected(usage_error(source + " is not a plain owl id: \"" + replace_invalid_utf8(id) + "\""));
    }
    return id;
}

std::expected<std::string, int> message_body(const std::optional<std::string>& argument) {
    if (argument && *argument != "-") {
        if (!is_valid_utf8(*argument)) return std::unexpected(fail("the message is not valid UTF-8 text"));
        return *argument;
    }
    auto input = platform::read_standard_input();
    if (!input) return std::unexpected(fail("cannot read the message from standard input: " + input.error().text()));
    if (!is_valid_utf8(*input)) return std::unexpected(fail("the message is not valid UTF-8 text"));
    return std::move(*input);
}

}  // namespace qov::cli
