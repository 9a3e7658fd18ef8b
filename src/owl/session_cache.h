#pragma once

// `<owlery>/.session-cache`: UTF-8 lines, each a host's session id, a tab and
// the id of the owl that session is. The hooks record a line when a session
// starts and look their owl up by it later; stop filters or deletes the file.

#include "common/layout.h"
#include "platform/error.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qov {

// The cache text without the lines of `id`: lines split at "\n" (a "\r" before
// it belongs to the break), a last piece without a break kept when not empty,
// every kept line followed by "\n".
std::string session_cache_without(std::string_view text, std::string_view id);

// The owl id of the last line of `session` in the cache text; nothing when no
// line names it.
std::optional<std::string> session_cache_owl(std::string_view text, std::string_view session);

// How many lines of the cache text are not valid UTF-8. Lookups skip such
// lines and a record drops them; doctor reports them meanwhile.
std::size_t session_cache_broken_lines(std::string_view text);

// Rewrites the cache without the lines of `id`, even when none was removed.
// A cache that is missing, unreadable or not valid UTF-8 is left alone (the
// next record repairs it). The
// new content replaces the file atomically, so a crash mid-write cannot lose
// the lines of other owls. Best effort.
void purge_session_cache(const Layout& layout, std::string_view id);

// Deletes the cache; best effort.
void remove_session_cache(const Layout& layout);

// The owl recorded for the host's session `session`, read from the layout's
// cache; nothing when the cache is missing or has no line for it.
std::optional<std::string> session_owl(const Layout& layout, std::string_view session);

// True when `session` can be written as the first field of a line: UTF-8, not
// empty, without a tab, line break or NUL.
bool is_session_key(std::string_view session);

// Adds the line `session<TAB>id` to the cache (created when missing), and
// drops the lines that are not valid UTF-8. Fails with is_session_key's
// refusal as invalid_argument.
Result<void> record_session(const Layout& layout, std::string_view session, std::string_view id);

}  // namespace qov
