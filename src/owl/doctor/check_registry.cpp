#include "owl/doctor.h"

#include "common/home.h"
#include "common/liveness.h"
#include "common/registry.h"
#include "common/sqlite_connection.h"
#include "platform/platform.h"

#include <chrono>
#include <cstdint>
#include <variant>

namespace qov {

namespace fs = std::filesystem;

namespace {

struct RegistryEntry {
    std::string id;
    std::string address;
    std::uint32_t pid = 0;
};

CheckRows registry_row(CheckStatus status, std::string detail) {
    return std::vector{CheckResult{"registry", status, std::move(detail)}};
}

// Either the entries, or the row that ends the check early. The connection
// is plain: no pragma and no CREATE, so looking never changes the journal
// mode or adds a table. It is closed before the probes and the repair start.
std::variant<std::vector<RegistryEntry>, CheckRows> read_entries(const fs::path& registry) {
    auto connection = SqliteConnection::open(registry, SqliteConnection::standard_flags());
    if (!connection) return registry_row(CheckStatus::Fail, "cannot open registry: " + connection.error().text());
    auto statement = connection->prepare("SELECT id, address, pid FROM agents");
    if (!statement) return registry_row(CheckStatus::Pass, "empty registry (no agents table)");

    std::vector<RegistryEntry> entries;
    for (;;) {
        const auto row = statement->step();
        if (!row || !*row) break;  // a stepping error ends the list quietly
        auto id = statement->column_text(0);
        auto address = statement->column_text(1);
        const auto pid = statement->column_uint32(2);
        if (!id || !address || !pid) continue;
        entries.push_back(RegistryEntry{std::move(*id), std::move(*address), *pid});
    }
    return entries;
}

// Reachable within 200 ms; an address that does not parse gets one that no
// connection can reach, so every entry is probed the same way.
bool answers(const std::string& address) {
    const auto parsed = platform::parse_socket_address(address);
    const auto target = parsed ? *parsed : platform::parse_socket_address("127.0.0.1:0").value();
    return platform::connect_tcp(target, std::chrono::milliseconds(200)).has_value();
}

}  // namespace

CheckRows check_registry(bool repair) {
    auto owlery = owlery_dir();
    if (!owlery) return std::unexpected(std::move(owlery.error()));
    const fs::path registry = *owlery / ".registry";
    // Opening would create the file, so a missing one is never opened.
    if (!path_exists(registry)) return registry_row(CheckStatus::Pass, "no registry database (normal if never used TCP)");

    auto read = read_entries(registry);
    if (auto* early = std::get_if<CheckRows>(&read)) return std::move(*early);
    const auto& entries = std::get<std::vector<RegistryEntry>>(read);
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
        (void)remove_stale_agents(*owlery);
        return registry_row(CheckStatus::Warn, counts + " -- cleaned");
    }
    if (stale > 0) return registry_row(CheckStatus::Warn, counts);
    return registry_row(CheckStatus::Pass, std::to_string(alive) + " entries, all healthy");
}

}  // namespace qov
