#include "platform/files.h"

#include "platform/each_system.h"
#include "platform/path_text.h"
#include "platform/processes.h"

#include <algorithm>
#include <fstream>
#include <system_error>
#include <thread>
#include <vector>

namespace qov::platform {

namespace fs = std::filesystem;

bool path_exists(const fs::path& path) {
    std::error_code error;
    const auto status = fs::status(path, error);
    return !error && status.type() != fs::file_type::not_found;
}

std::optional<FileStamp> file_stamp(const fs::path& path) {
    std::error_code error;
    const auto size = fs::file_size(path, error);
    if (error) return std::nullopt;
    const auto modified = fs::last_write_time(path, error);
    if (error) return std::nullopt;
    return FileStamp{size, modified};
}

Result<void> ensure_directory(const fs::path& path) {
    if (path_exists(path)) return {};
    // Each missing level is made private on its own, from the top down, so
    // that no directory of the home is ever readable by others, not even for
    // the moment a later permission change would leave open.
    std::vector<fs::path> missing;
    for (fs::path level = path; !level.empty() && !path_exists(level); level = level.parent_path()) {
        missing.push_back(level);
        if (level == level.parent_path()) break;
    }
    std::ranges::reverse(missing);
    for (const auto& level : missing) {
        if (auto made = create_private_directory(level); !made && !path_exists(level)) {
            return std::unexpected(made.error().with_context("cannot create directory " + path_to_utf8(path)));
        }
    }
    return {};
}

Result<void> write_own_file(const fs::path& path, std::string_view content) {
    if (auto error = write_own_file_in_place(path, content)) return std::unexpected(Error::io("cannot write", error));
    return {};
}

std::string temporary_name(std::string_view stem) {
    std::string name(stem);
    name += "." + std::to_string(current_process_id()) + "." +
            std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id()));
    return name;
}

bool for_each_directory_entry(const fs::path& directory, const std::function<void(const fs::directory_entry&)>& visit) {
    std::error_code error;
    fs::directory_iterator it(directory, error);
    if (error) return false;
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error) break;
        visit(*it);
    }
    return true;
}

bool is_directory_entry(const fs::directory_entry& entry) {
    std::error_code error;
    return entry.is_directory(error) && !error;
}

std::unique_ptr<std::ostream> open_output_file(const fs::path& path) {
    return std::make_unique<std::ofstream>(path, std::ios::binary | std::ios::trunc);
}

void remove_tree(const fs::path& path) {
    // remove_all looks at the path without following a link, so a perch that
    // is a link loses the link and the linked directory keeps its contents.
    std::error_code error;
    fs::remove_all(path, error);
}

}  // namespace qov::platform
