#include "owl/session_cache.h"

#include "platform/files.h"
#include "platform/utf8.h"

namespace qov {

namespace fs = std::filesystem;

namespace {

bool belongs_to(std::string_view line, std::string_view id) {
    return line.size() > id.size() && line.ends_with(id) && line[line.size() - id.size() - 1] == '\t';
}

}  // namespace

std::string session_cache_without(std::string_view text, std::string_view id) {
    std::string kept;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (end == std::string_view::npos) {
            text = {};
        } else {
            text.remove_prefix(end + 1);
            if (line.ends_with('\r')) line.remove_suffix(1);
        }
        if (belongs_to(line, id)) continue;
        kept += line;
        kept += '\n';
    }
    return kept;
}

void purge_session_cache(const Layout& layout, std::string_view id) {
    const fs::path cache = layout.session_cache();
    const auto text = platform::read_regular_file(cache);
    if (!text || !is_valid_utf8(*text)) return;
    (void)platform::replace_file(cache, session_cache_without(*text, id));
}

void remove_session_cache(const Layout& layout) { platform::remove_single_file(layout.session_cache()); }

}  // namespace qov
