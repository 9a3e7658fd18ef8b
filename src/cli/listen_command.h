#pragma once

// `owl listen ID [--detach] [--parent PID] [--address ADDR] [--max-frame BYTES]`:
// its options, and running it in the foreground or in the background.

#include <CLI/CLI.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace qov::cli {

struct ListenArguments {
    std::string id;
    bool detach = false;
    std::optional<std::uint32_t> parent;
    std::string address = "127.0.0.1:0";
    std::uint32_t max_frame = 16 * 1024 * 1024;
    // Hidden: the channel of a background listener started again by
    // --detach on Windows.
    std::string report_to;
    // The process that ran owl, read before anything else: a caller that ends
    // at once (`sh -c 'owl listen X &'`) is gone by the time the options are
    // parsed, and the process that adopted the listener is no caller.
    std::uint32_t caller = 0;
    // Hidden, for tests: the progress limit and the frame limit in milliseconds.
    std::optional<std::uint32_t> progress_limit_ms;
};

CLI::App* add_listen_command(CLI::App& app, ListenArguments& arguments);

// The exit status: 0 once a listener that came online has ended (or, with
// --detach, once the background listener is online), 1 with "error: ..." when
// it could not come online.
int run_listen_command(const ListenArguments& arguments, bool json);

}  // namespace qov::cli
