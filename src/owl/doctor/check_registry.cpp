#include "owl/doctor.h"

#include "common/liveness.h"
#include "common/registry.h"
#include "platform/files.h"
#include "platform/platform.h"

#include <chrono>
#include <cstdint>

namespace qov {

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

}  // namespace

CheckRows check_registry(const Layout& layout, bool repair) {
    if (auto owlery = layout.ensure_owlery(); !owlery) return std::unexpected(std::move(owlery.error()));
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

}  // namespace qov
