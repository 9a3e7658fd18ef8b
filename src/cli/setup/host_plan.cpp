/*
 * Works out what setup or removal would change for one host, without changing anything: files are
 * read and edited in memory, and the result is a HostPlan of edits, commands, notes and next
 * steps. Each file passes through read_text, an edit that collects the keys it touched, and
 * add_edit or add_removal; a file with no such keys gets no edit. The backup ties the two
 * directions together, since setup asks for one only if the file existed, and removal uses it to
 * restore the file or to tell that owl made it.
 */
#include "cli/setup/host_plan.h"

#include "cli/hook/host_config.h"
#include "cli/setup/codex_toml.h"
#include "cli/setup/json_settings.h"
#include "platform/files.h"
#include "platform/path_text.h"
#include "platform/programs.h"

namespace qov::cli {

namespace {

namespace fs = std::filesystem;

// Three outcomes: a missing file is a success holding no text, an unreadable one is an error, and
// an empty one is a success holding "". Callers rely on the first to know that the file is new.
Result<std::optional<std::string>> read_text(const fs::path& file) {
    if (!platform::path_exists(file)) return std::nullopt;
    auto text = platform::read_regular_file(file);
    if (!text)
        return std::unexpected(
            Error(ErrorKind::io, "cannot read " + platform::path_to_utf8(file) + " (not a readable file)"));
    return text;
}

// A JSON settings file as read, and what owl changes in it.
struct JsonFile {
    // `text` keeps the content as read, while `settings` is changed in place; empty `keys` means
    // that nothing is to be written.
    fs::path file;
    std::optional<std::string> text;
    Json settings;
    std::vector<std::string> keys;
};

Result<JsonFile> open_json(const fs::path& file) {
    auto text = read_text(file);
    if (!text) return std::unexpected(std::move(text.error()));
    auto settings = read_json_settings(file, *text);
    if (!settings) return std::unexpected(std::move(settings.error()));
    return JsonFile{file, std::move(*text), std::move(*settings), {}};
}

// A new file has nothing to save, and an existing backup is never replaced, since it would then
// hold owl's own changes.
std::optional<fs::path> first_backup(const fs::path& file, const std::optional<std::string>& before) {
    if (!before || platform::path_exists(backup_path(file))) return std::nullopt;
    return backup_path(file);
}

void add_edit(HostPlan& plan, const fs::path& file, const std::optional<std::string>& before, std::string after,
              std::vector<std::string> keys) {
    plan.edits.push_back(FileEdit{file, before, std::move(after), std::move(keys), first_backup(file, before), false});
}

void add_json_edit(HostPlan& plan, const JsonFile& file) {
    if (!file.keys.empty())
        add_edit(plan, file.file, file.text, json_settings_text(file.settings, file.text), file.keys);
}

std::string registered_already(const fs::path& file) { return platform::path_to_utf8(file) + ": mcpServers.owl"; }

// The server by the host's own command when it is on PATH and can say it all,
// else in the file, merged into `settings`.
void plan_json_server(HostPlan& plan, const HostFiles& files, JsonFile& servers, const Json& server) {
    // An entry that is there already is left alone, whatever the plan would have added.
    if (has_mcp_server(servers.settings)) {
        plan.unchanged.push_back(registered_already(files.servers));
        return;
    }
    // On this path neither `settings` nor `keys` is touched, so the entry is not added twice.
    // Commands run after all edits, so where hooks and servers share a file the program finds the
    // hooks already in it.
    if (const auto program = platform::find_program(files.program)) {
        if (auto arguments = mcp_add_arguments(plan.host, plan.scope, server)) {
            plan.commands.emplace_back(*program, std::move(*arguments), files.servers);
            return;
        }
    }
    add_mcp_server(servers.settings, server);
    servers.keys.emplace_back("mcpServers.owl");
}

// The hooks key is always edited in by owl, while the server goes in by exactly one of two ways:
// the host's command when there are arguments for it, else the same text edit.
Result<void> plan_codex_config(HostPlan& plan, const HostFiles& files, const Json& server) {
    auto text = read_text(files.servers);
    if (!text) return std::unexpected(std::move(text.error()));
    // The empty string is for parsing only. `text` itself goes on to add_edit, so a missing file
    // is still recorded as one that did not exist.
    const std::string content = text->value_or("");
    if (auto checked = check_codex_config(files.servers, content); !checked) return checked;
    const bool registered = codex_has_mcp_server(content);
    const auto program = platform::find_program(files.program);
    auto arguments = program && !registered ? mcp_add_arguments(plan.host, plan.scope, server) : std::nullopt;
    // The server is withheld when it is registered already or when the command will add it; adding
    // it here too would write the entry twice.
    auto edit =
        add_codex_config(files.servers, content, registered || arguments ? std::nullopt : std::optional(server));
    if (!edit) return std::unexpected(std::move(edit.error()));
    if (!edit->keys.empty()) add_edit(plan, files.servers, *text, edit->text, edit->keys);
    // Notes tell the user of a setting that holds owl back, so they are shown among the steps.
    plan.steps.insert(plan.steps.end(), edit->notes.begin(), edit->notes.end());
    for (const auto& key : edit->present) plan.unchanged.push_back(platform::path_to_utf8(files.servers) + ": " + key);
    if (program && arguments) plan.commands.emplace_back(*program, std::move(*arguments), files.servers);
    return {};
}

bool blank(std::string_view text) { return text.find_first_not_of(" \t\r\n") == std::string_view::npos; }

std::string_view without_final_line_feeds(std::string_view text) {
    while (text.ends_with('\n')) text.remove_suffix(1);
    return text;
}

// What is left once owl's part is out: the backup's own bytes when it means
// the same, so that the file is back byte for byte; no file at all when owl
// made it (there is no backup) and nothing else is in it.
void settle_removal(FileEdit& edit, bool json) {
    // With a backup the file always stays, either restored or with what is left; only without one
    // can it be deleted.
    const std::string left = edit.after.value_or(std::string());
    if (const auto backup = platform::read_regular_file(backup_path(edit.file))) {
        // JSON is compared by meaning, with a blank text counted as {}. TOML is compared as text
        // apart from final line feeds, because setup may have closed the last line: "a = 1" comes
        // back as "a = 1" plus a line feed and still matches.
        const bool same = json ? same_json(blank(left) ? "{}" : left, blank(*backup) ? "{}" : *backup)
                               : without_final_line_feeds(left) == without_final_line_feeds(*backup);
        if (same) {
            edit.after = *backup;
            edit.restored = true;
        }
        // A backup that differs means other changes were made since, so the edited text stands.
        return;
    }
    // Clearing `after` is what makes apply_edit delete the file.
    if (json ? same_json(left, "{}") : blank(left)) edit.after.reset();
}

// A removal saves no backup of its own: the one from setup is what settle_removal compares with.
void add_removal(HostPlan& plan, FileEdit edit, bool json) {
    edit.backup.reset();
    settle_removal(edit, json);
    plan.edits.push_back(std::move(edit));
}

void remove_json(HostPlan& plan, const JsonFile& file) {
    if (file.keys.empty()) return;
    add_removal(
        plan, FileEdit{file.file, file.text, json_settings_text(file.settings, file.text), file.keys, {}, false}, true);
}

Result<void> remove_codex_part(HostPlan& plan, const fs::path& file, const Json& server) {
    auto text = read_text(file);
    if (!text) return std::unexpected(std::move(text.error()));
    const std::optional<std::string>& content = *text;
    // No file means nothing to take out, which is a success.
    if (!content) return {};
    auto edit = remove_codex_config(file, *content, server);
    if (!edit) return std::unexpected(std::move(edit.error()));
    plan.steps.insert(plan.steps.end(), edit->notes.begin(), edit->notes.end());
    // Only removed keys lead to an edit; notes alone leave the file as it is.
    if (!edit->keys.empty()) add_removal(plan, FileEdit{file, content, edit->text, edit->keys, {}, false}, false);
    return {};
}

}  // namespace

// Either sign is enough: the program on PATH or the user's folder. The user scope is used even
// when a project is being set up.
bool host_detected(Host host, const SetupPlaces& places) {
    const auto files = host_files(host, Scope::user, places);
    return platform::find_program(files.program).has_value() || platform::path_exists(files.folder);
}

// Any read or parse error returns before a plan exists, so a broken file stops the setup with
// nothing written.
Result<HostPlan> plan_setup(Host host, Scope scope, const SetupPlaces& places) {
    HostPlan plan{host, scope, host_detected(host, places), {}, {}, {}, {}};
    const auto files = host_files(host, scope, places);
    const Json server = host_mcp_server(host, std::nullopt);
    auto settings = open_json(files.hooks);
    if (!settings) return std::unexpected(std::move(settings.error()));
    settings->keys = add_hooks(settings->settings, host_hooks(host, std::nullopt));
    if (settings->keys.empty()) plan.unchanged.push_back(platform::path_to_utf8(files.hooks) + ": owl's hooks");
    if (host == Host::codex) {
        if (auto planned = plan_codex_config(plan, files, server); !planned) return std::unexpected(planned.error());
    } else if (files.servers == files.hooks) {
        // The shared file is passed as the very object the hooks were added to, so both changes
        // end up in one edit.
        plan_json_server(plan, files, *settings, server);
    } else {
        auto servers = open_json(files.servers);
        if (!servers) return std::unexpected(std::move(servers.error()));
        plan_json_server(plan, files, *servers, server);
        add_json_edit(plan, *servers);
    }
    // Has to come after the server is planned, which may add to `settings` and its keys.
    add_json_edit(plan, *settings);
    auto steps = host_steps(host, scope, false);
    plan.steps.insert(plan.steps.end(), steps.begin(), steps.end());
    return plan;
}

// Mirrors plan_setup but runs no host command: the server entry is always taken out by editing the
// file.
Result<HostPlan> plan_remove(Host host, Scope scope, const SetupPlaces& places) {
    HostPlan plan{host, scope, host_detected(host, places), {}, {}, {}, {}};
    const auto files = host_files(host, scope, places);
    const Json server = host_mcp_server(host, std::nullopt);
    auto settings = open_json(files.hooks);
    if (!settings) return std::unexpected(std::move(settings.error()));
    settings->keys = remove_hooks(settings->settings, host_hooks(host, std::nullopt));
    if (host == Host::codex) {
        if (auto removed = remove_codex_part(plan, files.servers, server); !removed) {
            return std::unexpected(removed.error());
        }
    } else if (files.servers == files.hooks) {
        // The key is listed only when an entry was really removed, as the keys decide whether the
        // file is edited.
        if (remove_mcp_server(settings->settings, server)) settings->keys.emplace_back("mcpServers.owl");
    } else {
        auto servers = open_json(files.servers);
        if (!servers) return std::unexpected(std::move(servers.error()));
        if (remove_mcp_server(servers->settings, server)) servers->keys.emplace_back("mcpServers.owl");
        remove_json(plan, *servers);
    }
    remove_json(plan, *settings);
    // With no edit there is nothing to restart for, so the host's steps are left out; notes from
    // the Codex file stay in the plan.
    if (plan.edits.empty()) {
        plan.unchanged.push_back("nothing of owl's in its " + std::string(scope_name(scope)) + " files");
        return plan;
    }
    auto steps = host_steps(host, scope, true);
    plan.steps.insert(plan.steps.end(), steps.begin(), steps.end());
    return plan;
}

}  // namespace qov::cli
