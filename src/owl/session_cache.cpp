#include "owl/session_cache.h"

#include "owl/stop_files.h"
#include "platform/platform.h"
#include "platform/utf8.h"

#include <fstream>
#include <optional>
#include <sstream>

namespace qov {

namespace {

namespace fs = std::filesystem;

fs::path session_cache_path(const fs::path& owlery) { return owlery / ".session-cache"; }

std::optional<std::string> read_whole_file(const fs::path& path) {
    std::error_code error;
    if (!fs::is_regular_file(path, error)) return std::nullopt;
    std::ifstream stream(path, std::ios::binary);
    if (!stream) return std::nullopt;
    std::ostringstream content;
    content << stream.rdbuf();
    if (stream.bad()) return std::nullopt;
    return std::move(content).str();
}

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

void purge_session_cache(std::string_view id, const fs::path& owlery) {
    const fs::path cache = session_cache_path(owlery);
    const auto text = read_whole_file(cache);
    if (!text || !is_valid_utf8(*text)) return;
    (void)platform::replace_file(cache, session_cache_without(*text, id));
}

void remove_session_cache(const fs::path& owlery) { remove_single_file(session_cache_path(owlery)); }

}  // namespace qov
