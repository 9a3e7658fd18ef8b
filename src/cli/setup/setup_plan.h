#pragma once

// What `owl setup` does for one host, worked out in full before anything is
// written, so that a file it cannot read stops the whole run with nothing
// half-done, and --dry-run prints the same plan that a run carries out.

#include "cli/hook/host_answer.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qov::cli {

enum class Scope { user, project };

std::optional<Scope> scope_named(std::string_view name);
std::string_view scope_name(Scope scope);

// One file's new content. Its first change leaves the old content beside it
// (FILE.owl-backup), never replaced afterwards.
struct FileEdit {
    std::filesystem::path file;
    std::optional<std::string> before;  // nothing: there is no such file yet
    std::optional<std::string> after;   // nothing: the file goes (owl made it and nothing else is left)
    std::vector<std::string> keys;      // what was added or taken out, as the file names it
    // Where the old content is saved first: only on the file's first change.
    std::optional<std::filesystem::path> backup;
    bool restored = false;  // `after` is the backup's own bytes
};

// A host's own command, run without a shell: `claude mcp add ...`. `changes`
// is the file it writes, saved first (unless saved before) as an edit of
// owl's own would be.
struct HostCommand {
    std::filesystem::path program;
    std::vector<std::string> arguments;
    std::filesystem::path changes;
};

struct HostPlan {
    Host host;
    Scope scope = Scope::user;
    bool detected = false;  // its program is on PATH or its folder exists
    std::vector<FileEdit> edits;
    std::vector<HostCommand> commands;
    std::vector<std::string> unchanged;  // what was there already: "FILE: KEY"
    std::vector<std::string> steps;      // what only the user can do, in the host
};

std::filesystem::path backup_path(const std::filesystem::path& file);

}  // namespace qov::cli
