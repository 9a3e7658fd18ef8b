#include "common/home.h"

#include "common/layout.h"

#include <algorithm>

namespace qov {

namespace fs = std::filesystem;

bool is_plain_name(std::string_view id) {
    // A NUL cannot be part of a file name and the file system would read the
    // id only up to it: "a\0b" would address, and could remove, the perch "a".
    return !id.empty() && id != "." && id != ".." &&
           id.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
}

bool names_owlery_file(std::string_view name) {
    return name.starts_with(".registry") || name.starts_with(".session-cache");
}

bool is_owl_id(std::string_view id) {
    const bool has_control = std::ranges::any_of(id, [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f;
    });
    return is_plain_name(id) && !has_control && !names_owlery_file(id);
}

PathResult home_dir() { return Layout::resolve_home(); }

PathResult owlery_dir() {
    return with_resolved_home([](const Layout& layout) { return layout.ensure_owlery(); });
}

PathResult status_dir() {
    return with_resolved_home([](const Layout& layout) { return layout.ensure_status(); });
}

PathResult perch_dir(std::string_view id) {
    return with_resolved_layout([id](const Layout& layout) -> PathResult { return layout.perch(id); });
}

PathResult ready_path(std::string_view id) {
    return with_resolved_layout([id](const Layout& layout) -> PathResult { return layout.ready(id); });
}

}  // namespace qov
