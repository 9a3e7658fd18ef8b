#include "owl/list_perch_directories.h"

namespace qov {

namespace fs = std::filesystem;

std::optional<std::vector<fs::path>> list_perch_directories(const fs::path& owlery) {
    std::error_code error;
    fs::directory_iterator entries(owlery, error);
    if (error) return std::nullopt;
    std::vector<fs::path> perches;
    // An error while reading turns the iterator into the end: the listing
    // keeps what was read so far.
    for (const fs::directory_iterator end; entries != end; entries.increment(error)) {
        std::error_code status_error;
        if (fs::is_directory(fs::status(entries->path(), status_error)) && !status_error) {
            perches.push_back(entries->path());
        }
    }
    return perches;
}

}  // namespace qov
