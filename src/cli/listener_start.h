#pragma once

// Bringing an owl online: the settings a listener runs with, running it here,
// and starting it in a background process of its own tied to another
// process. `owl listen` and the hooks' session start both start it this way.

#include "owl/listener/listen_settings.h"
#include "platform/detach.h"
#include "platform/error.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace qov::cli {

// The listener's options as `owl listen` takes them.
struct ListenArguments {
    std::string id;
    bool detach = false;
    std::optional<std::uint32_t> parent;
    std::string address = "127.0.0.1:0";
    std::uint32_t max_frame = ListenSettings{}.max_frame;
    // Hidden: the channel of a background listener started again by
    // --detach on Windows.
    std::string report_to;
    // The process that ran owl (see Context::caller): a caller that ends at
    // once (`sh -c 'owl listen X &'`) is gone by the time the options are
    // parsed, and the process that adopted the listener is no caller.
    std::uint32_t caller = 0;
    // Hidden, for tests: the progress limit and the frame limit in milliseconds.
    std::optional<std::uint32_t> progress_limit_ms;
};

// The option that hands a restarted background listener its report channel.
inline constexpr const char* report_option = "--report-to";

ListenSettings settings_from(const ListenArguments& arguments);

// Runs the listener in this process until it ends; `failed` turns an error
// into the exit status.
int serve(const ListenSettings& settings, const ListenerEvents& events, const std::function<int(const Error&)>& failed);

// The background half of a detached listener: the online line or the failure
// goes to the waiting caller through `report`, then the process is on its own.
int serve_in_background(const ListenSettings& settings, platform::StartReport report);

// What starting a listener in the background gave.
struct BackgroundStart {
    // Set in the background half only (POSIX, after the fork): the listener
    // has ended there with this status, and the caller returns it at once
    // without doing anything else.
    std::optional<int> background_status;
    // In the caller: whether the listener came online, and its online line
    // (the listen outcome's JSON) or the failure's text.
    bool started = false;
    std::string message;
};

// Starts the listener of `arguments` in a new background process tied to
// arguments.parent. The error is the system's failure to start the process.
Result<BackgroundStart> start_in_background(const ListenArguments& arguments);

}  // namespace qov::cli
