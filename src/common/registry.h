#pragma once

// The agent registry `<owlery>/.registry`: owls that listen on TCP. Each
// operation comes twice: with the layout a command resolved once, and with an
// owlery directory alone.

#include "common/layout.h"
#include "platform/error.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qov {

// Look-ups never fail: every failure gives no value. They never create the owlery.
std::optional<std::uint32_t> registry_pid(const Layout& layout, std::string_view id);
std::optional<std::uint32_t> registry_pid(std::string_view id, const std::filesystem::path& owlery);
std::optional<std::string> registry_address(const Layout& layout, std::string_view id);
std::optional<std::string> registry_address(std::string_view id, const std::filesystem::path& owlery);

// What a sender needs of a row before it connects, read in one look-up: the
// address, and the pid when the row holds a readable one. Nothing when the
// row has no address or cannot be read.
struct RegisteredListener {
    std::string address;
    std::optional<std::uint32_t> pid;
};
std::optional<RegisteredListener> registry_listener(const Layout& layout, std::string_view id);

Result<void> registry_remove(const Layout& layout, std::string_view id);
Result<void> registry_remove(std::string_view id, const std::filesystem::path& owlery);

// Deletes the rows whose process is gone.
Result<void> remove_stale_agents(const Layout& layout);
Result<void> remove_stale_agents(const std::filesystem::path& owlery);

struct RegistryEntry {
    std::string id;
    std::string address;
    std::uint32_t pid = 0;
};

// Every readable row, in row order, read through a plain connection: no
// pragma and no CREATE, so looking never changes the journal mode or adds a
// table. Rows with a value of the wrong type are left out, and a stepping
// error ends the list with what was read. Nothing when the file holds no
// agents table; an error when it cannot be opened. The file is created when
// missing, so callers look for it first.
Result<std::optional<std::vector<RegistryEntry>>> registry_entries(const Layout& layout);

// The listening owl's own row: written when it starts listening, deleted
// when it ends, through the registry's usual connection.
struct ListenerRow {
    std::string id;
    std::string address;  // the form send parses: "a.b.c.d:port" or "[ipv6]:port"
    std::uint32_t pid = 0;
    std::string started;
};

// Inserts the row, replacing any row of the same id (a listener that was
// killed leaves its row behind).
Result<void> registry_insert_listener(const Layout& layout, const ListenerRow& row);

// Deletes the row of `id` only while it still names `pid`: a listener that
// took the owl over meanwhile keeps its row.
Result<void> registry_remove_listener(const Layout& layout, std::string_view id, std::uint32_t pid);

}  // namespace qov
