#include "owl/stop.h"

#include "common/home.h"
#include "common/perch_info.h"
#include "owl/list_perch_directories.h"
#include "owl/session_cache.h"
#include "owl/stop_files.h"
#include "platform/platform.h"
#include "platform/utf8.h"

#include <chrono>
#include <filesystem>
#include <thread>

namespace qov {

namespace {

namespace fs = std::filesystem;

constexpr std::chrono::milliseconds pause_between_passes{500};

// A perch whose owl is mid-work, or that has no readable record, cannot be
// returned to a known idle state, so it goes; any other keeps its record and
// spool and only loses its markers.
void reset_or_remove(const fs::path& perch) {
    const auto info = read_info(perch);
    if (info && info->state != OwlState::Working) {
        reset_perch(perch);
    } else {
        remove_perch(perch);
    }
}

// Only a directory of the owlery itself is a perch. An id may also name a
// file there (".registry") or a link leading out of the owlery; stop has
// nothing to end, reset or remove through either, and treats it as an id
// without a perch.
bool is_perch(const fs::path& path) {
    std::error_code error;
    return fs::symlink_status(path, error).type() == fs::file_type::directory;
}

void terminate_recorded_process(const fs::path& perch) {
    if (const auto pid = read_pid(perch)) platform::terminate_process(*pid);
}

std::expected<StopOutcome, std::string> stop_one(std::string_view id) {
    const auto owlery = owlery_dir();
    if (!owlery) return std::unexpected(owlery.error());
    const fs::path perch = *owlery / platform::path_from_utf8(id);
    if (!is_perch(perch)) {
        purge_session_cache(id, *owlery);
        return StopOutcome{{std::string(id)}, StopMode::Single};
    }

    terminate_recorded_process(perch);
    // Written into the perch only; a missing perch is not created for it, and
    // a link planted at the name gives way to the marker.
    (void)platform::write_own_file(perch / "poison", "");
    purge_session_cache(id, *owlery);
    reset_or_remove(perch);
    return StopOutcome{{std::string(id)}, StopMode::Single};
}

void termination_pass(const fs::path& owlery) {
    const auto perches = list_perch_directories(owlery);
    if (!perches) return;
    for (const fs::path& perch : *perches) {
        if (is_perch(perch)) terminate_recorded_process(perch);
    }
}

std::expected<StopOutcome, std::string> stop_every_owl() {
    const auto owlery = owlery_dir();
    if (!owlery) return std::unexpected(owlery.error());

    // The second pass catches owls that started, or were restarted by their
    // parent, while the first pass ran.
    termination_pass(*owlery);
    std::this_thread::sleep_for(pause_between_passes);
    termination_pass(*owlery);
    remove_session_cache(*owlery);

    StopOutcome outcome{{}, StopMode::All};
    const auto perches = list_perch_directories(*owlery);
    if (!perches) return outcome;
    for (const fs::path& perch : *perches) {
        // The id shown may carry U+FFFD; the work is done on the real directory.
        if (is_perch(perch)) reset_or_remove(perch);
        outcome.stopped.push_back(platform::path_to_utf8(perch.filename()));
    }
    return outcome;
}

}  // namespace

std::expected<StopOutcome, std::string> stop_result(std::optional<std::string_view> id, bool all) {
    if (all) return stop_every_owl();
    if (!id) return std::unexpected(std::string("stop requires an ID or --all"));
    if (!is_plain_name(*id)) {
        return std::unexpected("invalid owl id \"" + replace_invalid_utf8(*id) + "\": not a single plain name");
    }
    return stop_one(*id);
}

}  // namespace qov
