#include "owl/stop_files.h"

namespace qov {

namespace fs = std::filesystem;

void remove_single_file(const fs::path& path) {
    std::error_code error;
    const auto status = fs::symlink_status(path, error);
    if (error || status.type() == fs::file_type::directory) return;
    fs::remove(path, error);
}

void remove_tree(const fs::path& path) {
    // remove_all looks at the path without following a link, so a perch that
    // is a link loses the link and the linked directory keeps its contents.
    std::error_code error;
    fs::remove_all(path, error);
}

}  // namespace qov
