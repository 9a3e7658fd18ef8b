/*
 * Turns scope names into values and back, and names a file's backup.
 */
#include "cli/setup/setup_plan.h"

namespace qov::cli {

std::optional<Scope> scope_named(std::string_view name) {
    if (name == "user") return Scope::user;
    if (name == "project") return Scope::project;
    return std::nullopt;
}

std::string_view scope_name(Scope scope) { return scope == Scope::user ? "user" : "project"; }

std::filesystem::path backup_path(const std::filesystem::path& file) {
    auto backup = file;
    // Appended, not swapped for the extension: "settings.json" becomes "settings.json.owl-backup".
    backup += ".owl-backup";
    return backup;
}

}  // namespace qov::cli
