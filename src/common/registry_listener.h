#pragma once

// The listening owl's own row in the agent registry: written when it starts
// listening, deleted when it ends, through the registry's usual connection.

#include "common/layout.h"
#include "platform/error.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace qov {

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
