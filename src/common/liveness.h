#pragma once

#include "common/layout.h"
#include "common/perch_info.h"

#include "platform/error.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace qov {

// The system's only process test.
bool is_process_alive(std::uint32_t pid);

// True when `pid` is alive and can be the process the perch's record speaks
// of: a process that started after info.json was last written cannot have
// written it, nor started the one that did, so its pid is one the system has
// handed on since, and the record's process counts as dead. Where the start
// or the file's time cannot be had, a live pid is trusted.
bool is_recorded_process_alive(const std::filesystem::path& perch, std::uint32_t pid);

// Online: a `ready` marker, then either no usable pid, a live pid or a live
// parent. Fails only when the home or owlery cannot be resolved.
Result<bool> is_perch_online(std::string_view id);

// The same test in the layout's owlery; it cannot fail.
bool is_perch_online(const Layout& layout, std::string_view id);

// The same test on a perch directory already at hand (used where the id on
// disk is not valid UTF-8, so that the real directory is examined).
bool is_perch_directory_online(const std::filesystem::path& perch);

// The same test for a caller that has read the perch's record already (or
// found none valid): the pids come from that reading, and info.json is not
// read again.
bool is_perch_directory_online(const std::filesystem::path& perch, const std::optional<InfoJson>& info);

}  // namespace qov
