#include "owl/doctor/directory_entries.h"

namespace qov {

namespace fs = std::filesystem;

std::optional<std::vector<fs::path>> directory_entries(const fs::path& directory) {
    std::error_code error;
    fs::directory_iterator it(directory, error);
    if (error) return std::nullopt;
    std::vector<fs::path> entries;
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error) break;
        entries.push_back(it->path());
    }
    return entries;
}

bool is_directory_path(const fs::path& path) {
    std::error_code error;
    const auto status = fs::status(path, error);
    return !error && status.type() == fs::file_type::directory;
}

}  // namespace qov
