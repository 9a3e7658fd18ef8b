#include "owl/list_perch_directories.h"

namespace qov {

namespace fs = std::filesystem;

namespace {

// Walks the owlery and hands each perch directory to `keep`.
template <typename Keep>
bool for_each_perch_directory(const fs::path& owlery, Keep keep) {
    std::error_code error;
    fs::directory_iterator entries(owlery, error);
    if (error) return false;
    // An error while reading turns the iterator into the end: the listing
    // keeps what was read so far.
    for (const fs::directory_iterator end; entries != end; entries.increment(error)) {
        // The entry keeps the type the listing reported; only a link, or an
        // entry of unknown type, costs a status query (which follows links).
        std::error_code status_error;
        if (entries->is_directory(status_error) && !status_error) keep(entries->path());
    }
    return true;
}

}  // namespace

std::optional<std::vector<fs::path>> list_perch_directories(const fs::path& owlery) {
    std::vector<fs::path> perches;
    if (!for_each_perch_directory(owlery, [&](const fs::path& perch) { perches.push_back(perch); })) {
        return std::nullopt;
    }
    return perches;
}

std::optional<std::vector<fs::path>> list_perch_names(const fs::path& owlery) {
    std::vector<fs::path> names;
    if (!for_each_perch_directory(owlery, [&](const fs::path& perch) { names.push_back(perch.filename()); })) {
        return std::nullopt;
    }
    return names;
}

}  // namespace qov
