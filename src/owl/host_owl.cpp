#include "owl/host_owl.h"

#include "common/liveness.h"
#include "common/perch_info.h"
#include "owl/list_perch_directories.h"
#include "platform/path_text.h"

namespace qov {

std::optional<std::string> owl_of_host(const Layout& layout, std::uint32_t host) {
    const auto names = list_perch_names(layout.owlery());
    if (!names) return std::nullopt;
    std::optional<std::string> found;
    for (const auto& name : *names) {
        const std::string id = platform::path_to_utf8(name);
        if (read_parent_pid(layout.perch(id)) != host || !is_perch_online(layout, id)) continue;
        if (found) return std::nullopt;
        found = id;
    }
    return found;
}

}  // namespace qov
