#pragma once

// One command of the front end: its name and one-line help for the usage
// text, and `setup`, which declares its options on its own subcommand and
// returns what runs it once the command line has been parsed. The options'
// values live in the state the returned function holds.

#include <CLI/CLI.hpp>

#include <cstdint>
#include <functional>
#include <string_view>

namespace qov::cli {

struct Context {
    bool json = false;  // --json: compact JSON even on a terminal
    // The process that ran owl, read before anything else (see listen).
    std::uint32_t caller = 0;
    const CLI::App* program = nullptr;  // for the usage text
};

using Run = std::function<int(const Context& context)>;

struct Command {
    std::string_view name;
    std::string_view help;
    Run (*setup)(CLI::App& command);
    // A wrong command line is refused with status 1 rather than 2: a program
    // runs this command, not a person, and reads 2 as something else (an
    // agent host reads it as "block this").
    bool usage_error_fails = false;
};

}  // namespace qov::cli
