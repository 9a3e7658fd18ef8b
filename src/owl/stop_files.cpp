#include "owl/stop_files.h"

#include "platform/files.h"
#include "platform/path_text.h"

#include <system_error>

namespace qov {

namespace fs = std::filesystem;

void remove_perch(const Layout& layout, const fs::path& perch) {
    // Unique among the stops running at this moment, in any process.
    const fs::path away = layout.home() / platform::path_from_utf8(platform::temporary_name(".removed-perch"));
    const bool moved = platform::rename_path(perch, away).has_value();
    platform::remove_tree(moved ? away : perch);
}

}  // namespace qov
