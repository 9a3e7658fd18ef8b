/*
 * Settles which process may be the owl of an id, and keeps the record and marker that show it. The
 * caller checks for a live owner, takes the lock and holds it while it listens, writes its record,
 * and sets the marker last. The lock decides between simultaneous starts, which the check of
 * marker and record alone cannot do.
 */
#include "owl/listener/perch_claim.h"

#include "common/home.h"
#include "common/liveness.h"
#include "common/perch_info.h"
#include "common/spool.h"
#include "platform/exclusive_lock.h"
#include "platform/files.h"
#include "platform/path_text.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace qov {

namespace fs = std::filesystem;

std::string listener_record_text(const ListenerRecord& record) {
    InfoJson info;
    info.owl_id = record.id;
    info.started = record.started;
    info.mode = "listen";
    info.pid = record.pid;
    info.session_id = record.session_id;
    info.state = OwlState::Listener;
    info.parent_pid = record.parent_pid;
    // The id and session were checked as UTF-8 text before; a failure here
    // would leave an empty record, which readers take for none.
    return info_text(info, true) + "\n";
}

Result<void> refuse_if_online(const Layout& layout, std::string_view id, std::uint32_t pid) {
    // Without the marker the record is not consulted, so a listener still starting up passes here
    // and is left to the lock in take_claim().
    if (!path_exists(layout.ready(id))) return {};
    const auto recorded = read_pid(layout.perch(id));
    // A marker left behind by a process that has died does not block a new start, nor does a
    // record bearing the caller's own pid.
    if (recorded && *recorded != pid && is_recorded_process_alive(layout.perch(id), *recorded)) {
        return std::unexpected(Error(ErrorKind::conflict, "owl " + std::string(id) + " is already online (pid " +
                                                              std::to_string(*recorded) + ")"));
    }
    return {};
}

Result<platform::ExclusiveLock> take_claim(const Layout& layout, std::string_view id) {
    const fs::path perch = layout.perch(id);
    if (auto made = platform::ensure_directory(perch); !made) {
        return std::unexpected(
            Error::io("cannot create the perch " + platform::path_to_utf8(perch), made.error().cause()));
    }
    auto lock = platform::try_lock_exclusively(layout.claim(id));
    if (!lock) {
        return std::unexpected(lock.error().with_context("cannot lock " + platform::path_to_utf8(layout.claim(id))));
    }
    // The outer result tells whether locking worked at all; an empty inner value means another
    // holder has it. The caller must keep the returned lock alive, since the claim lasts only as
    // long as it does.
    if (std::optional<platform::ExclusiveLock>& held = *lock; held.has_value()) return std::move(*held);
    // The holder may not have written its record yet.
    const auto recorded = read_pid(perch);
    std::string text = "owl " + std::string(id) + " is already online";
    if (recorded) text += " (pid " + std::to_string(*recorded) + ")";
    return std::unexpected(Error(ErrorKind::conflict, std::move(text)));
}

Result<void> claim_perch(const Layout& layout, const ListenerRecord& record) {
    // Checked again because a marker may have appeared since the caller's first check.
    if (auto free = refuse_if_online(layout, record.id, record.pid); !free) return free;
    const fs::path perch = layout.perch(record.id);
    if (auto made = platform::ensure_directory(perch); !made) {
        return std::unexpected(
            Error::io("cannot create the perch " + platform::path_to_utf8(perch), made.error().cause()));
    }
    if (auto spool = open_spool(layout, record.id); !spool) {
        return std::unexpected(spool.error().with_context("cannot open the spool of " + record.id));
    }
    // Written after the directory and spool are had, so a failure in either leaves the earlier
    // record as it was.
    if (auto written = platform::replace_file(layout.info(record.id), listener_record_text(record)); !written) {
        return std::unexpected(
            written.error().with_context("cannot write " + platform::path_to_utf8(layout.info(record.id))));
    }
    return {};
}

// Call this after claim_perch(): refuse_if_online() trusts the recorded pid once the marker
// exists, and an older record would name the wrong process.
Result<void> mark_ready(const Layout& layout, std::string_view id) {
    // Like every marker, never written through a link planted at its name.
    if (auto written = platform::write_own_file(layout.ready(id), ""); !written) {
        return std::unexpected(
            written.error().with_context("cannot create " + platform::path_to_utf8(layout.ready(id))));
    }
    return {};
}

void unmark_ready(const Layout& layout, std::string_view id, std::uint32_t pid) {
    const auto recorded = read_pid(layout.perch(id));
    // A record naming another pid means the marker now belongs to that process, so it stays. With
    // no readable pid the marker is still removed.
    if (recorded && *recorded != pid) return;
    platform::remove_single_file(layout.ready(id));
}

std::string rfc3339_utc(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    // Rounds down to the whole second, so 05.9 prints as 05; flooring also holds for times before
    // 1970, where truncation would round up.
    const auto seconds = floor<std::chrono::seconds>(time);
    const auto day = floor<days>(seconds);
    // For 90061 s after the epoch the day is 1970-01-02 and 3661 s remain, giving
    // 1970-01-02T01:01:01Z.
    const year_month_day date{day};
    const hh_mm_ss clock{seconds - day};
    // A four-digit year takes 20 characters and the terminating null, well within the 32.
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()));
    return text;
}

}  // namespace qov
