#include "owl/list_perch_directories.h"

#include "platform/files.h"

namespace qov {

namespace fs = std::filesystem;

namespace {

// Walks the owlery and hands each perch directory to `keep`. The entry keeps
// the type the listing reported; only a link, or an entry of unknown type,
// costs a status query (which follows links).
template <typename Keep>
bool for_each_perch_directory(const fs::path& owlery, Keep keep) {
    return platform::for_each_directory_entry(owlery, [&](const fs::directory_entry& entry) {
        if (platform::is_directory_entry(entry)) keep(entry.path());
    });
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
