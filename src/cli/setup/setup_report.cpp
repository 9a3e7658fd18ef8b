/*
 * Turns the outcome of a setup run into a report, either as JSON or as text. Both forms walk the
 * same host plans in order and read the same two flags, remove and dry_run, which choose the key
 * names and the wording. Nothing is looked up on disk, so a dry run and a real run differ only in
 * how they are told. The text form reuses the JSON form of a command to get its words.
 */
#include "cli/setup/setup_report.h"

#include "cli/hook/host_answer.h"
#include "cli/setup/host_files.h"
#include "platform/path_text.h"
#include "platform/terminal_colour.h"

namespace qov::cli {

namespace {

namespace fs = std::filesystem;

std::string path_text(const fs::path& path) { return platform::path_to_utf8(path); }

// "created" and "deleted" are read from the missing side of the edit: no content before means a
// new file, no content after means that the file goes.
Json edit_json(const FileEdit& edit, bool remove) {
    Json file;
    file["file"] = path_text(edit.file);
    file[remove ? "removed" : "added"] = edit.keys;
    // The key is present even without a backup, as null, so that a tool finds the same keys for
    // each file.
    file["backup"] = edit.backup ? Json(path_text(*edit.backup)) : Json();
    file["created"] = !edit.before.has_value();
    file["deleted"] = !edit.after.has_value();
    file["restored"] = edit.restored;
    return file;
}

// The program and each argument stay separate elements, so an argument with a space in it is still
// one argument to a tool.
Json command_json(const HostCommand& command) {
    Json line = Json::array({path_text(command.program)});
    for (const auto& argument : command.arguments) line.push_back(argument);
    return line;
}

std::string joined(const std::vector<std::string>& words) {
    std::string text;
    for (const auto& word : words) text += (text.empty() ? "" : ", ") + word;
    return text;
}

std::string edit_line(const FileEdit& edit, const SetupOutcome& outcome) {
    // "would " goes with the plain verb and an empty prefix with the past tense: "would take out
    // of" against "took out of".
    const std::string verb = outcome.dry_run ? "would " : "";
    const std::string file = shown(path_text(edit.file));
    if (outcome.remove) {
        std::string line =
            "  " + verb + (outcome.dry_run ? "take" : "took") + " out of " + file + ": " + joined(edit.keys);
        // The notes are independent: the line names the keys, and each note is added if its own
        // condition holds.
        if (edit.restored) line += "\n    (the file is back as it was before owl setup)";
        if (!edit.after)
            line += "\n    (owl had made the file and nothing else is in it: " +
                    std::string(outcome.dry_run ? "it would go" : "it is gone") + ")";
        return line + "\n";
    }
    std::string line = "  " + verb + (outcome.dry_run ? "add" : "added") + " to " + file + ": " + joined(edit.keys);
    if (!edit.before) line += " (a new file)";
    if (edit.backup) line += "\n    (the file as it was: " + shown(path_text(*edit.backup)) + ")";
    return line + "\n";
}

std::string host_text(const HostPlan& plan, const SetupOutcome& outcome, Style style) {
    std::string text = paint(std::string(host_title(plan.host)) + " (" + std::string(scope_name(plan.scope)) + ")",
                             terminal_colour::bold, style);
    // A host can be in the plan without being detected when the user names it, so the text says so
    // rather than leaving it out.
    text += plan.detected ? "\n" : " - not found on PATH nor in your home; set up as asked\n";
    for (const auto& edit : plan.edits) text += edit_line(edit, outcome);
    for (const auto& command : plan.commands) {
        std::string line;
        // Joined by single spaces without quoting: this line is for reading, and the JSON form
        // keeps the exact arguments.
        for (const auto& word : command_json(command)) line += (line.empty() ? "" : " ") + word.get<std::string>();
        text += "  " + std::string(outcome.dry_run ? "would run: " : "ran: ") + shown(line) + "\n";
    }
    for (const auto& unchanged : plan.unchanged) {
        // "there already" fits only when adding; on removal the entry is printed as it stands.
        text += std::string(outcome.remove ? "  " : "  there already: ") + shown(unchanged) + "\n";
    }
    if (!plan.steps.empty())
        text +=
            "  " + paint("Then, in " + std::string(host_title(plan.host)) + ":", terminal_colour::bold, style) + "\n";
    for (const auto& step : plan.steps) text += "  - " + shown(step) + "\n";
    return text;
}

}  // namespace

Json setup_json(const SetupOutcome& outcome) {
    Json hosts = Json::array();
    for (const auto& plan : outcome.hosts) {
        Json host;
        host["host"] = std::string(host_name(plan.host));
        host["scope"] = std::string(scope_name(plan.scope));
        host["detected"] = plan.detected;
        host["files"] = Json::array();
        for (const auto& edit : plan.edits) host["files"].push_back(edit_json(edit, outcome.remove));
        host["commands"] = Json::array();
        for (const auto& command : plan.commands) host["commands"].push_back(command_json(command));
        host["unchanged"] = plan.unchanged;
        host["steps"] = plan.steps;
        hosts.push_back(std::move(host));
    }
    Json result;
    result["remove"] = outcome.remove;
    result["dry_run"] = outcome.dry_run;
    result["hosts"] = std::move(hosts);
    return result;
}

std::string render(const SetupOutcome& outcome, Style style) {
    std::string text;
    // The blank line goes between hosts, not before the first.
    for (const auto& plan : outcome.hosts) text += (text.empty() ? "" : "\n") + host_text(plan, outcome, style);
    if (outcome.dry_run) text += "\nNothing was written (--dry-run).\n";
    return text;
}

}  // namespace qov::cli
