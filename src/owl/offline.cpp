#include "owl/offline.h"

#include "common/liveness.h"
#include "common/perch_info.h"
#include "platform/processes.h"

#include <thread>

namespace qov {

namespace {

constexpr std::chrono::milliseconds look_every{20};

}  // namespace

bool take_offline(const Layout& layout, std::string_view id, std::chrono::milliseconds patience) {
    const auto perch = layout.perch(id);
    const auto pid = read_pid(perch);
    // A pid the system has handed on since the record was written belongs to
    // another program, which must not be asked to end.
    if (!pid || !is_recorded_process_alive(perch, *pid)) return !is_perch_online(layout, id);
    // A listener asked to stop leaves the perch findable no more and takes in
    // the frames already on their way; ending it at once would leave a stale
    // registry row and marker behind for the readers to see through.
    platform::request_process_stop(*pid);
    const auto until = std::chrono::steady_clock::now() + patience;
    while (platform::process_exists(*pid) && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(look_every);
    }
    if (platform::process_exists(*pid)) platform::terminate_process(*pid);
    return !is_perch_online(layout, id);
}

}  // namespace qov
