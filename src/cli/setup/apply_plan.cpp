/*
 * Turns a finished plan into file writes and program runs. apply_plan sends each edit through
 * apply_edit, then each command through run_command, and both save the old content before the file
 * can change. The texts were worked out when the plan was made, so they are written whole and not
 * merged again here.
 */
#include "cli/setup/apply_plan.h"

#include "platform/file_status.h"
#include "platform/files.h"
#include "platform/path_text.h"
#include "platform/programs.h"

namespace qov::cli {

namespace {

namespace fs = std::filesystem;

// A settings file kept as a link (to a dotfiles checkout, say) stays one: the
// file it leads to is the one replaced.
fs::path written_path(const fs::path& file) {
    // A link that cannot be resolved falls back to its own path.
    if (!platform::is_link(file)) return file;
    return platform::canonical_path(file).value_or(file);
}

Result<void> save_backup(const fs::path& backup, const std::string& content) {
    if (auto saved = platform::replace_file(backup, content); !saved) {
        return std::unexpected(saved.error().with_context("cannot save " + platform::path_to_utf8(backup)));
    }
    return {};
}

Result<void> apply_edit(const FileEdit& edit) {
    // The backup comes from the content the plan holds, and a failed save returns before the file
    // is touched.
    if (edit.backup && edit.before) {
        if (auto saved = save_backup(*edit.backup, *edit.before); !saved) return saved;
    }
    const fs::path target = written_path(edit.file);
    // No `after` means the file is to go; through a link, that is the file it leads to.
    if (!edit.after) {
        platform::remove_single_file(target);
        return {};
    }
    if (auto made = platform::ensure_directory(target.parent_path()); !made) {
        return std::unexpected(
            made.error().with_context("cannot make the folder of " + platform::path_to_utf8(edit.file)));
    }
    // Has to be read before the replacement, while the old file's mode can still be seen.
    const auto kept = platform::file_permissions(target);
    if (auto written = platform::replace_file(target, *edit.after); !written) {
        return std::unexpected(written.error().with_context("cannot write " + platform::path_to_utf8(edit.file)));
    }
    // The new file is the writer's private one; an existing file keeps its mode.
    if (kept) platform::set_file_permissions(target, *kept);
    return {};
}

Result<void> run_command(const HostCommand& command) {
    // The program changes the file by itself, so its content is saved first. A backup that exists
    // is kept, since it holds an earlier state; a file that cannot be read gets none and the
    // command still runs.
    const auto backup = backup_path(command.changes);
    if (!platform::path_exists(backup)) {
        if (const auto before = platform::read_regular_file(command.changes)) {
            if (auto saved = save_backup(backup, *before); !saved) return saved;
        }
    }
    // Built for the error messages alone; the program gets its arguments as separate words.
    std::string line = platform::path_to_utf8(command.program);
    for (const auto& argument : command.arguments) line += " " + argument;
    auto status = platform::run_program(command.program, command.arguments);
    if (!status) return std::unexpected(status.error().with_context("cannot run " + line));
    if (*status != 0) {
        return std::unexpected(Error(
            ErrorKind::io, "\"" + line + "\" ended with status " + std::to_string(*status) + " (its output is above)"));
    }
    return {};
}

}  // namespace

Result<void> apply_plan(const HostPlan& plan) {
    for (const auto& edit : plan.edits) {
        if (auto applied = apply_edit(edit); !applied) return applied;
    }
    for (const auto& command : plan.commands) {
        if (auto ran = run_command(command); !ran) return ran;
    }
    return {};
}

}  // namespace qov::cli
