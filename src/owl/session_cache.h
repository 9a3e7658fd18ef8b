#pragma once

// `<owlery>/.session-cache`: UTF-8 lines written by the hooks outside this
// tool, each ending with a tab and the id of the owl it belongs to. Stop only
// filters or deletes it.

#include "common/layout.h"

#include <string>
#include <string_view>

namespace qov {

// The cache text without the lines of `id`: lines split at "\n" (a "\r" before
// it belongs to the break), a last piece without a break kept when not empty,
// every kept line followed by "\n".
std::string session_cache_without(std::string_view text, std::string_view id);

// Rewrites the cache without the lines of `id`, even when none was removed.
// A cache that is missing, unreadable or not valid UTF-8 is left alone. The
// new content replaces the file atomically, so a crash mid-write cannot lose
// the lines of other owls. Best effort.
void purge_session_cache(const Layout& layout, std::string_view id);

// Deletes the cache; best effort.
void remove_session_cache(const Layout& layout);

}  // namespace qov
