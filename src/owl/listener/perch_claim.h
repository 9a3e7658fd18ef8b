#pragma once

// Taking the perch for a listening owl: the refusal when another process is
// the owl already, the perch and its spool, the record, and the `ready`
// marker that makes the owl findable.

#include "common/layout.h"
#include "platform/error.h"
#include "platform/exclusive_lock.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qov {

struct ListenerRecord {
    std::string id;
    std::string started;  // RFC 3339, UTC
    std::uint32_t pid = 0;
    std::string session_id;
    std::optional<std::uint32_t> parent_pid;
};

// The perch record's text for a listener: mode "listen", state "listener",
// parent_id and agent_id null.
std::string listener_record_text(const ListenerRecord& record);

// Fails (ErrorKind::conflict, "owl ID is already online (pid N)") when the
// perch has `ready` and its record names a live process other than `pid`; a
// perch left by a listener that was killed is taken over.
Result<void> refuse_if_online(const Layout& layout, std::string_view id, std::uint32_t pid);

// The lock that makes one process the perch's listener, held for as long as
// the returned value lives (the process's end lets it go, however it ends).
// Makes the perch when it is missing. Fails like refuse_if_online when
// another process holds it, whatever the markers and the record say.
Result<platform::ExclusiveLock> take_claim(const Layout& layout, std::string_view id);

// Checks again as refuse_if_online does, then makes the perch and its spool
// and writes the record atomically.
Result<void> claim_perch(const Layout& layout, const ListenerRecord& record);

// `ready` is created last, once the owl accepts connections and is in the
// registry, and removed first when it ends; only while the record still
// names this process, so a listener that took the owl over keeps its marker.
Result<void> mark_ready(const Layout& layout, std::string_view id);
void unmark_ready(const Layout& layout, std::string_view id, std::uint32_t pid);

// "YYYY-MM-DDTHH:MM:SSZ".
std::string rfc3339_utc(std::chrono::system_clock::time_point time);

}  // namespace qov
