#pragma once

// The agent registry `<owlery>/.registry`: owls that listen on TCP.

#include "common/sqlite_connection.h"
#include "common/store_error.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qov {

std::expected<SqliteConnection, Error> open_registry(const std::filesystem::path& owlery);

// Look-ups never fail: every failure gives no value. They never create the owlery.
std::optional<std::uint32_t> registry_pid(std::string_view id, const std::filesystem::path& owlery);
std::optional<std::string> registry_address(std::string_view id, const std::filesystem::path& owlery);

std::expected<void, Error> registry_remove(std::string_view id, const std::filesystem::path& owlery);
std::expected<void, Error> remove_stale_agents(const std::filesystem::path& owlery);

}  // namespace qov
