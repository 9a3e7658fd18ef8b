#include "owl/stop.h"

#include "common/home.h"
#include "common/liveness.h"
#include "common/perch_info.h"
#include "common/spool.h"
#include "owl/list_perch_directories.h"
#include "owl/perch_reset.h"
#include "owl/session_cache.h"
#include "owl/stop_files.h"
#include "platform/file_status.h"
#include "platform/files.h"
#include "platform/path_text.h"
#include "platform/processes.h"
#include "platform/utf8.h"

#include <chrono>
#include <filesystem>
#include <thread>

namespace qov {

namespace {

namespace fs = std::filesystem;

constexpr std::chrono::milliseconds pause_between_passes{500};

// Messages wait for an owl whatever became of its record. A spool that cannot
// be read may hold some too; only one known to hold none goes with its perch.
bool holds_waiting_messages(const Layout& layout, const fs::path& perch) {
    if (!platform::path_exists(Layout::spool_in(perch))) return false;
    const auto id = platform::exact_path_text(perch.filename());
    if (!id) return true;
    const auto waiting = pending_count(layout, *id);
    return !waiting || *waiting > 0;
}

// A perch whose owl is mid-work, or that has no readable record, cannot be
// returned to a known idle state, so it goes, unless messages wait in its
// spool; any other keeps its record and spool and only loses its markers.
void reset_or_remove(const Layout& layout, const fs::path& perch) {
    const auto info = read_info(perch);
    if ((info && info->state != OwlState::Working) || holds_waiting_messages(layout, perch)) {
        reset_perch(perch);
    } else {
        remove_perch(layout, perch);
    }
}

// A perch is a directory of the owlery, or a link to one, as the list and the
// doctor see it: an owl whose perch is linked in is online for them and must
// be stoppable. An id naming anything else there (".registry") has no perch,
// and stop touches nothing through it.
bool is_perch(const fs::path& path) { return platform::is_directory(path); }

// A pid the system has handed to another program since the record was
// written is never signalled.
void terminate_recorded_process(const fs::path& perch) {
    const auto pid = read_pid(perch);
    if (pid && is_recorded_process_alive(perch, *pid)) platform::terminate_process(*pid);
}

StopOutcome stop_one(const Layout& layout, std::string_view id) {
    const fs::path perch = layout.perch(id);
    if (!is_perch(perch)) {
        purge_session_cache(layout, id);
        return StopOutcome{{std::string(id)}, StopMode::Single};
    }

    terminate_recorded_process(perch);
    // Written into the perch only; a missing perch is not created for it, and
    // a link planted at the name gives way to the marker.
    (void)platform::write_own_file(layout.poison(id), "");
    purge_session_cache(layout, id);
    reset_or_remove(layout, perch);
    return StopOutcome{{std::string(id)}, StopMode::Single};
}

void termination_pass(const fs::path& owlery) {
    const auto perches = list_perch_directories(owlery);
    if (!perches) return;
    for (const fs::path& perch : *perches) {
        if (is_perch(perch)) terminate_recorded_process(perch);
    }
}

StopOutcome stop_every_owl(const Layout& layout) {
    // The second pass catches owls that started, or were restarted by their
    // parent, while the first pass ran.
    termination_pass(layout.owlery());
    std::this_thread::sleep_for(pause_between_passes);
    termination_pass(layout.owlery());
    remove_session_cache(layout);

    StopOutcome outcome{{}, StopMode::All};
    const auto perches = list_perch_directories(layout.owlery());
    if (!perches) return outcome;
    for (const fs::path& perch : *perches) {
        // The id shown may carry U+FFFD; the work is done on the real directory.
        if (is_perch(perch)) reset_or_remove(layout, perch);
        outcome.stopped.push_back(platform::path_to_utf8(perch.filename()));
    }
    return outcome;
}

}  // namespace

Result<void> check_stop_request(std::optional<std::string_view> id, bool all) {
    if (all) return {};
    if (!id) return std::unexpected(Error(ErrorKind::invalid_argument, "stop requires an ID or --all"));
    if (!is_plain_name(*id)) {
        return std::unexpected(Error(ErrorKind::invalid_argument,
                                     "invalid owl id \"" + replace_invalid_utf8(*id) + "\": not a single plain name"));
    }
    return {};
}

Result<StopOutcome> stop_result(const Layout& layout, std::optional<std::string_view> id, bool all) {
    if (auto refused = check_stop_request(id, all); !refused) return std::unexpected(std::move(refused.error()));
    if (all) return stop_every_owl(layout);
    // NOLINTNEXTLINE(bugprone-unchecked-optional-access): refused above when neither an id nor --all is given
    return stop_one(layout, *id);
}

}  // namespace qov
