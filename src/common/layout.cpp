#include "common/layout.h"

#include "platform/environment.h"
#include "platform/files.h"
#include "platform/path_text.h"

#include <array>
#include <utility>

namespace qov {

namespace fs = std::filesystem;

namespace {

// Creates the directory with its parents when nothing exists at the path,
// failing with the layout's fixed text and the system's cause.
Result<fs::path> ensure_directory(fs::path path, const char* failure) {
    if (auto made = platform::ensure_directory(path); !made) {
        return std::unexpected(Error(ErrorKind::home, failure, made.error().cause()));
    }
    return path;
}

}  // namespace

Layout::Layout(fs::path home) : home_(std::move(home)), owlery_(home_ / "owlery") {}

Layout::Layout(fs::path home, fs::path owlery) : home_(std::move(home)), owlery_(std::move(owlery)) {}

Layout Layout::of_owlery(fs::path owlery) {
    auto home = owlery.parent_path();
    return Layout(std::move(home), std::move(owlery));
}

Result<fs::path> Layout::resolve_home() {
    // A QOV_HOME that is set is the home or an error, never a reason to use
    // another home: `stop --all` there would stop owls nobody named.
    auto value = platform::environment_path("QOV_HOME");
    if (!value) return std::unexpected(Error(ErrorKind::home, value.error().message()));
    if (auto& path = *value) return ensure_directory(std::move(*path), "Failed to create QOV_HOME directory");
    auto fallback = platform::default_home();
    if (!fallback) return std::unexpected(std::move(fallback.error()));
    return ensure_directory(std::move(*fallback), "Failed to create qov home directory");
}

Result<Layout> Layout::resolve() {
    auto home = resolve_home();
    if (!home) return std::unexpected(std::move(home.error()));
    Layout layout(std::move(*home));
    if (auto owlery = layout.ensure_owlery(); !owlery) return std::unexpected(std::move(owlery.error()));
    return layout;
}

fs::path Layout::status() const { return home_ / "status"; }
fs::path Layout::bridge_outbox() const { return home_ / "bridge.db"; }
fs::path Layout::bridge_lock() const { return home_ / "bridge.lock"; }
fs::path Layout::registry() const { return owlery_ / ".registry"; }
fs::path Layout::session_cache() const { return owlery_ / ".session-cache"; }
fs::path Layout::session_cache_lock() const { return owlery_ / ".session-cache.lock"; }

fs::path Layout::perch(std::string_view id) const { return owlery_ / platform::path_from_utf8(id); }
fs::path Layout::info(std::string_view id) const { return info_in(perch(id)); }
fs::path Layout::ready(std::string_view id) const { return ready_in(perch(id)); }
fs::path Layout::idle_ready(std::string_view id) const { return idle_ready_in(perch(id)); }
fs::path Layout::has_messages(std::string_view id) const { return has_messages_in(perch(id)); }
fs::path Layout::poison(std::string_view id) const { return poison_in(perch(id)); }
fs::path Layout::inbox(std::string_view id) const { return inbox_in(perch(id)); }
fs::path Layout::spool(std::string_view id) const { return spool_in(perch(id)); }
fs::path Layout::claim(std::string_view id) const { return claim_in(perch(id)); }

fs::path Layout::info_in(const fs::path& perch) { return perch / "info.json"; }
fs::path Layout::ready_in(const fs::path& perch) { return perch / "ready"; }
fs::path Layout::idle_ready_in(const fs::path& perch) { return perch / ".idle-ready"; }
fs::path Layout::has_messages_in(const fs::path& perch) { return perch / ".has-messages"; }
fs::path Layout::poison_in(const fs::path& perch) { return perch / "poison"; }
fs::path Layout::inbox_in(const fs::path& perch) { return perch / "inbox"; }
fs::path Layout::spool_in(const fs::path& perch) { return perch / "spool.db"; }
fs::path Layout::claim_in(const fs::path& perch) { return perch / "listener.lock"; }

std::span<const std::string_view> Layout::expected_home_entries() {
    static constexpr std::array<std::string_view, 5> names{"owlery", "psyches/tracked", "pulses", "status",
                                                           "logs_latest"};
    return names;
}

Result<fs::path> Layout::ensure_home() const { return ensure_directory(home_, "Failed to create qov home directory"); }

Result<fs::path> Layout::ensure_owlery() const {
    return ensure_directory(owlery_, "Failed to create owlery directory");
}

Result<fs::path> Layout::ensure_status() const {
    return ensure_directory(status(), "Failed to create status directory");
}

}  // namespace qov
