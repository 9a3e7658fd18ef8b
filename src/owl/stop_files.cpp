#include "owl/stop_files.h"

#include "platform/platform.h"

#include <functional>
#include <string>
#include <thread>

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

void remove_perch(const fs::path& perch) {
    // Unique among the stops running at this moment, in any process.
    const std::string name = ".removed-perch." + std::to_string(platform::current_process_id()) + "." +
                             std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id()));
    const fs::path away = perch.parent_path().parent_path() / name;
    std::error_code error;
    fs::rename(perch, away, error);
    remove_tree(error ? perch : away);
}

}  // namespace qov
