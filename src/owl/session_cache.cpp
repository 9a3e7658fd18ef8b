#include "owl/session_cache.h"

#include "platform/exclusive_lock.h"
#include "platform/files.h"
#include "platform/utf8.h"

#include <chrono>
#include <thread>

namespace qov {

namespace fs = std::filesystem;

namespace {

// Every record reads the whole file and replaces it; two sessions starting
// at once would each write the text they read and the later rename would drop
// the other's line. The lock makes each record whole. (Stop's purge, which
// never adds a line, takes no lock and leaves no lock file behind.) A writer
// that cannot have it in this time writes anyway rather than leave a host's
// hook hanging.
constexpr std::chrono::milliseconds lock_patience{2000};
constexpr std::chrono::milliseconds lock_retry{5};

std::optional<platform::ExclusiveLock> lock_cache(const Layout& layout) {
    const auto until = std::chrono::steady_clock::now() + lock_patience;
    for (;;) {
        auto lock = platform::try_lock_exclusively(layout.session_cache_lock());
        if (!lock) return std::nullopt;
        if (*lock) return std::move(*lock);
        if (std::chrono::steady_clock::now() >= until) return std::nullopt;
        std::this_thread::sleep_for(lock_retry);
    }
}

bool belongs_to(std::string_view line, std::string_view id) {
    return line.size() > id.size() && line.ends_with(id) && line[line.size() - id.size() - 1] == '\t';
}

// Calls `visit` with each line of the text, its line break removed.
template <typename Visit>
void for_each_line(std::string_view text, Visit visit) {
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (end == std::string_view::npos) {
            text = {};
        } else {
            text.remove_prefix(end + 1);
            if (line.ends_with('\r')) line.remove_suffix(1);
        }
        visit(line);
    }
}

// The text without its lines that are not valid UTF-8: a byte written by
// another program, or a line cut short, names no session that could be
// looked up, and must not keep every other line from being read or added.
std::string valid_lines(std::string_view text) {
    if (is_valid_utf8(text)) return std::string(text);
    std::string kept;
    for_each_line(text, [&](std::string_view line) {
        if (!is_valid_utf8(line)) return;
        kept += line;
        kept += '\n';
    });
    return kept;
}

}  // namespace

std::size_t session_cache_broken_lines(std::string_view text) {
    std::size_t broken = 0;
    for_each_line(text, [&](std::string_view line) { broken += is_valid_utf8(line) ? 0 : 1; });
    return broken;
}

std::string session_cache_without(std::string_view text, std::string_view id) {
    std::string kept;
    for_each_line(text, [&](std::string_view line) {
        if (belongs_to(line, id)) return;
        kept += line;
        kept += '\n';
    });
    return kept;
}

std::optional<std::string> session_cache_owl(std::string_view text, std::string_view session) {
    std::optional<std::string> found;
    for_each_line(text, [&](std::string_view line) {
        if (line.size() > session.size() + 1 && line.starts_with(session) && line[session.size()] == '\t') {
            found = std::string(line.substr(session.size() + 1));
        }
    });
    return found;
}

void purge_session_cache(const Layout& layout, std::string_view id) {
    const fs::path cache = layout.session_cache();
    const auto text = platform::read_regular_file(cache);
    if (!text || !is_valid_utf8(*text)) return;
    (void)platform::replace_file(cache, session_cache_without(*text, id));
}

void remove_session_cache(const Layout& layout) { platform::remove_single_file(layout.session_cache()); }

std::optional<std::string> session_owl(const Layout& layout, std::string_view session) {
    if (!is_session_key(session)) return std::nullopt;
    const auto text = platform::read_regular_file(layout.session_cache());
    if (!text) return std::nullopt;
    return session_cache_owl(valid_lines(*text), session);
}

bool is_session_key(std::string_view session) {
    return !session.empty() && is_valid_utf8(session) &&
           session.find_first_of(std::string_view("\t\r\n\0", 4)) == std::string_view::npos;
}

Result<void> record_session(const Layout& layout, std::string_view session, std::string_view id) {
    if (!is_session_key(session)) {
        return std::unexpected(
            Error(ErrorKind::invalid_argument, "the session id is empty or holds a tab, line break or NUL"));
    }
    if (auto owlery = layout.ensure_owlery(); !owlery) return std::unexpected(std::move(owlery.error()));
    const fs::path cache = layout.session_cache();
    const auto lock = lock_cache(layout);
    std::string text = valid_lines(platform::read_regular_file(cache).value_or(std::string()));
    if (!text.empty() && !text.ends_with('\n')) text += '\n';
    text.append(session).append("\t").append(id).append("\n");
    return platform::replace_file(cache, text);
}

}  // namespace qov
