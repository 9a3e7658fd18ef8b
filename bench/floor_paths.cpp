/*
 * Resolves the directories the floors work in, from QOV_HOME downwards, and answers simple
 * questions about what is on disk. Nothing is cached: each call of owlery() or status() reads the
 * environment and stats both levels again.
 */
#include "floor.h"

#include <dirent.h>
#include <sys/stat.h>
#include <cerrno>
#include <cstdlib>
#include <string_view>

namespace qov::bench::floor {

namespace {

// One stat, and a mkdir only when nothing is there.
bool ensure_directory(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0) return true;
    // EEXIST means another process made the directory between the stat and the mkdir, which is as
    // good as having made it here. Only one level is created, so the parent must exist.
    return ::mkdir(path.c_str(), 0777) == 0 || errno == EEXIST;
}

std::optional<std::string> below_home(const char* name) {
    auto base = home();
    if (!base) return base;
    // home() has already ensured the base, which the single-level mkdir below depends on.
    std::string path = *base + "/" + name;
    if (!ensure_directory(path)) return std::nullopt;
    return path;
}

}  // namespace

std::optional<std::string> home() {
    const char* value = std::getenv("QOV_HOME");
    // An empty QOV_HOME counts as unset; otherwise the paths below it would start at the root.
    if (value == nullptr || *value == '\0') return std::nullopt;
    std::string path(value);
    if (!ensure_directory(path)) return std::nullopt;
    return path;
}

std::optional<std::string> owlery() { return below_home("owlery"); }

std::optional<std::string> status() { return below_home("status"); }

bool exists(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0;
}

// An empty vector means no subdirectories, nullopt that the directory could not be opened. The
// names come in the order readdir gives, so a caller that needs an order must sort.
std::optional<std::vector<std::string>> directory_names(const std::string& directory) {
    DIR* listing = ::opendir(directory.c_str());
    if (listing == nullptr) return std::nullopt;
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..") continue;
        bool is_directory = entry->d_type == DT_DIR;
        // The entry type usually spares a stat. A symbolic link or a file system that reports no
        // type needs one, and stat follows the link, so a link to a directory is included.
        if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
            struct stat status {};
            const std::string path = directory + "/" + entry->d_name;
            is_directory = ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
        }
        if (is_directory) names.emplace_back(name);
    }
    ::closedir(listing);
    return names;
}

}  // namespace qov::bench::floor
