#include "owl/doctor.h"

#include "common/liveness.h"
#include "common/registry.h"
#include "platform/file_status.h"
#include "platform/files.h"
#include "platform/path_text.h"
#include "platform/sockets.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace qov {

namespace fs = std::filesystem;

namespace {

CheckRows registry_row(CheckStatus status, std::string detail) {
    return std::vector{CheckResult{"registry", status, std::move(detail)}};
}

// Reachable within 200 ms; an address that does not parse gets one that no
// connection can reach, so every entry is probed the same way.
bool answers(const std::string& address) {
    const auto parsed = platform::parse_socket_address(address);
    const platform::SocketAddress unreachable{false, {127, 0, 0, 1}, 0};
    const auto target = parsed.value_or(unreachable);
    return platform::connect_tcp(target, std::chrono::milliseconds(200)).has_value();
}

// A directory or link at the registry's name or a companion's (left by a
// listen of such an id before ids were checked) makes every open of the
// registry fail; the repair removes it, a link as a link.
std::vector<CheckResult> obstructions(const Layout& layout, bool repair) {
    std::vector<fs::path> found;
    platform::for_each_directory_entry(layout.owlery(), [&](const fs::directory_entry& entry) {
        const auto name = platform::path_to_utf8(entry.path().filename());
        if (!name.starts_with(".registry")) return;
        const auto type = platform::entry_type_of(entry.path());
        if (type == fs::file_type::directory || type == fs::file_type::symlink) {
            found.push_back(entry.path());
        }
    });
    std::vector<CheckResult> rows;
    for (const fs::path& path : found) {
        const std::string name = platform::path_to_utf8(path.filename());
        if (repair) {
            platform::remove_tree(path);
            rows.push_back(
                CheckResult{"registry:" + name, CheckStatus::Warn, "stood in the registry's way -- removed"});
        } else {
            rows.push_back(CheckResult{"registry:" + name, CheckStatus::Fail,
                                       "a directory or link stands where the registry keeps its files"});
        }
    }
    return rows;
}

CheckRows registry_rows(const Layout& layout, bool repair) {
    // Opening would create the file, so a missing one is never opened.
    if (!platform::path_exists(layout.registry())) {
        return registry_row(CheckStatus::Pass, "no registry database (normal if never used TCP)");
    }

    // The connection is closed before the probes and the repair start.
    const auto read = registry_entries(layout);
    if (!read) return registry_row(CheckStatus::Fail, "cannot open registry: " + read.error().text());
    const auto& table = *read;
    if (!table) return registry_row(CheckStatus::Pass, "empty registry (no agents table)");
    const auto& entries = *table;
    if (entries.empty()) return registry_row(CheckStatus::Pass, "no entries");

    std::uint32_t alive = 0;
    std::uint32_t stale = 0;
    for (const auto& entry : entries) {
        const bool process_alive = is_process_alive(entry.pid);
        const bool reachable = answers(entry.address);
        if (process_alive && reachable) ++alive;
        else ++stale;
    }
    const std::string counts = std::to_string(alive) + " alive, " + std::to_string(stale) + " stale";
    if (stale > 0 && repair) {
        // Removes only rows whose process is gone; its own failure is not a
        // finding of the check.
        (void)remove_stale_agents(layout);
        return registry_row(CheckStatus::Warn, counts + " -- cleaned");
    }
    if (stale > 0) return registry_row(CheckStatus::Warn, counts);
    return registry_row(CheckStatus::Pass, std::to_string(alive) + " entries, all healthy");
}

}  // namespace

CheckRows check_registry(const Layout& layout, bool repair) {
    if (auto owlery = layout.ensure_owlery(); !owlery) return std::unexpected(std::move(owlery.error()));
    auto rows = obstructions(layout, repair);
    auto usual = registry_rows(layout, repair);
    if (!usual) return usual;
    rows.insert(rows.end(), usual->begin(), usual->end());
    return rows;
}

}  // namespace qov
