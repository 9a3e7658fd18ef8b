/*
 * Walks a directory and tests its entries through the error-code forms of std::filesystem, so that
 * a failed open, step or status query becomes a result here instead of an exception.
 */
#include "owl/doctor/directory_entries.h"

namespace qov {

namespace fs = std::filesystem;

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

}  // namespace qov
