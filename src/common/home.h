#pragma once

// The home directory and every path below it, resolved from the environment
// afresh on each call. A command resolves a Layout once instead and passes it
// down; these calls serve callers that need one path alone.

#include "platform/error.h"
#include "platform/files.h"

#include <array>
#include <filesystem>
#include <string_view>

namespace qov {

// A failure's text is one of the fixed messages followed by ": " and the cause.
using PathResult = Result<std::filesystem::path>;

PathResult home_dir();
PathResult owlery_dir();
PathResult status_dir();
PathResult perch_dir(std::string_view id);
PathResult ready_path(std::string_view id);

using platform::path_exists;

// Every environment variable the home is found by (Layout::resolve_home and
// the platform's default_home), on any platform: a host that hands its
// programs only the variables it is told of must pass all of these, or its
// MCP server and its hooks could each find another home.
inline constexpr std::array<std::string_view, 5> home_variables{"QOV_HOME", "XDG_DATA_HOME", "HOME", "LOCALAPPDATA",
                                                                "USERPROFILE"};

// Single plain name: not empty, not "." or "..", no slash, backslash, colon or NUL.
bool is_plain_name(std::string_view id);

// True when the name is, or begins like, one of the owlery's own files: the
// registry and its companions ("-wal", "-shm", "-journal"), the session cache
// and the temporaries they are rewritten through. A perch at such a name would
// stand where the database must create its companion files.
bool names_owlery_file(std::string_view name);

// An id a perch may be made for: a plain name, free of control characters
// (which would reach terminals and logs through every listing), and not one
// of the owlery's own files.
bool is_owl_id(std::string_view id);

}  // namespace qov
