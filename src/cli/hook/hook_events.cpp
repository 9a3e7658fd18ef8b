#include "cli/hook/hook_events.h"

#include "cli/hook/hook_identity.h"
#include "cli/hook/message_digest.h"
#include "cli/hook/shell_word.h"
#include "cli/host_process.h"
#include "cli/listener_start.h"
#include "cli/output.h"
#include "common/liveness.h"
#include "common/perch_info.h"
#include "common/spool.h"
#include "owl/ack.h"
#include "owl/inbox.h"
#include "owl/list.h"
#include "owl/offline.h"
#include "owl/session_cache.h"
#include "platform/environment.h"
#include "platform/exclusive_lock.h"
#include "platform/file_status.h"
#include "platform/files.h"
#include "platform/path_text.h"
#include "platform/private_file.h"
#include "platform/process_state.h"

#include <algorithm>
#include <filesystem>
#include <iostream>

namespace qov::cli {

namespace {

// More than ever fit under the cap; the rest are counted, not read.
constexpr std::int64_t messages_looked_at = 200;

// Two sessions of one project starting at once may both find a name free;
// the one whose listener loses the perch goes on to the next name.
constexpr int most_choices = 50;

int warn(const std::string& text) {
    std::cerr << "warning: " << text << "\n";
    std::cerr.flush();
    return exit_ok;
}

// The waiting messages for the prompt (context) or the stop (block): the
// answer is written first, and only the messages it holds whole are taken.
int hand_over_messages(const Layout& layout, const HookRequest& request, const std::string& id) {
    // A stop is held at most once in a row. Two agents that answer each
    // other would otherwise hold each other for ever: each answer arrives
    // while the other is stopping. What waits comes with the next prompt.
    if (request.event == HookEvent::stop && request.input.stop_hook_active) return exit_ok;
    InboxRequest peek;
    peek.owl_id = id;
    peek.limit = messages_looked_at;
    auto waiting = inbox_result(layout, peek);
    if (!waiting) return fail(waiting.error().text());
    if (waiting->messages.empty()) return exit_ok;
    std::int64_t total = static_cast<std::int64_t>(waiting->messages.size());
    if (total == messages_looked_at) {
        if (auto counted = pending_count(layout, id); counted) total = std::max(total, *counted);
    }
    const Digest digest = digest_messages(request.host, request.event, id, waiting->messages, total);
    if (auto written = write_out(digest.answer); !written) return fail(written.error().text());
    if (digest.shown.empty()) return exit_ok;
    AckRequest take;
    take.owl_id = id;
    take.ids = digest.shown;
    // The answer has reached the host; a status other than 0 would make it
    // throw the answer away, so a failure here is only reported.
    if (auto taken = ack_result(layout, take); !taken) {
        return warn("the messages were handed over but could not be marked taken; they will come again: " +
                    taken.error().text());
    }
    return exit_ok;
}

std::string project_directory(const HookInput& input) {
    if (input.cwd && !input.cwd->empty()) return *input.cwd;
    return platform::path_to_utf8(platform::current_directory().value_or(std::filesystem::path()));
}

// "export OWL=id" for the host's file of environment variables: Claude Code
// offers CLAUDE_ENV_FILE, Codex CODEX_ENV_FILE (and the other as an alias).
std::optional<std::string> environment_file(Host host) {
    const char* first = host == Host::codex ? "CODEX_ENV_FILE" : "CLAUDE_ENV_FILE";
    const char* second = host == Host::codex ? "CLAUDE_ENV_FILE" : "CODEX_ENV_FILE";
    if (host == Host::gemini) return std::nullopt;
    for (const char* name : {first, second}) {
        if (auto value = platform::environment_variable(name); value && !value->empty()) return value;
    }
    return std::nullopt;
}

// Appended in one write: the host sources the file before each command of
// the agent's, and other hooks may have put lines of their own in it. A file
// made here is this user's alone, and a link at the path is never followed.
bool export_owl(Host host, const std::string& id) {
    const auto file = environment_file(host);
    if (!file) return false;
    const auto path = platform::path_from_utf8(*file);
    const std::string before = platform::read_regular_file(path).value_or(std::string());
    const std::string line =
        (before.empty() || before.ends_with('\n') ? "" : "\n") + std::string("export OWL=") + shell_word(id) + "\n";
    if (auto appended = platform::append_private_file(path, line); !appended) {
        warn("cannot write " + *file + ": " + appended.error().text());
        return false;
    }
    return true;
}

struct Online {
    bool started = false;  // false: it was online already
    std::string failure;   // not empty: it could not be brought online
    std::optional<int> background_status;
};

// Online, or being brought online by another session this moment: a
// listener holds the perch's claim before it is marked ready.
bool is_taken(const Layout& layout, const std::string& id) {
    return is_perch_online(layout, id) || platform::is_locked_exclusively(layout.claim(id));
}

Online bring_online(const Layout& layout, const std::string& id, std::optional<std::uint32_t> host,
                    std::uint32_t caller) {
    if (is_perch_online(layout, id)) return Online{};
    ListenArguments arguments;
    arguments.id = id;
    // Without a host found, the caller is watched instead, as `owl listen`
    // does when it is not told whom to watch.
    if (host) arguments.parent = *host;
    arguments.caller = caller;
    auto started = start_in_background(arguments);
    if (!started) return Online{false, "cannot start the listener: " + started.error().text(), std::nullopt};
    if (started->background_status) return Online{true, {}, started->background_status};
    if (!started->started) return Online{false, started->message, std::nullopt};
    return Online{true, {}, std::nullopt};
}

// The host process of another session that is alive and keeps `id` online
// (its listener is tied to it); nothing when the owl is this session's own.
std::optional<std::uint32_t> other_live_host(const Layout& layout, const std::string& id,
                                             std::optional<std::uint32_t> host) {
    const auto parent = read_parent_pid(layout.perch(id));
    if (!parent || parent == host || !platform::process_is_running(*parent)) return std::nullopt;
    return parent;
}

std::string sharing_note(const std::string& id, std::optional<std::uint32_t> other) {
    if (!other) return {};
    return "Note: another live session (host process " + std::to_string(*other) + ") is owl " + quoted_id(id) +
           " too. You share its messages: whichever session reads one first takes it, and the owl stays online "
           "until that session ends. For an owl of your own, start this session with another OWL or --id.\n";
}

std::string session_context(const Layout& layout, const std::string& id, bool exported, const std::string& note) {
    std::string others;
    if (auto listed = list_result(layout, true, false, false)) {
        for (const AgentInfo& owl : listed->online) {
            if (owl.id == id) continue;
            others += (others.empty() ? "" : ", ") + quoted_id(owl.id);
        }
    }
    const auto waiting = pending_count(layout, id).value_or(0);
    std::string text = "You are owl " + quoted_id(id) +
                       ": other agent sessions on this machine can message you, and you them.\n"
                       "Online now: " +
                       (others.empty() ? std::string("no other owl") : others) + ".\n" +
                       "Messages waiting for you: " + std::to_string(waiting) + " (they come with your next prompt).\n";
    text += exported ? std::string("Your shell commands run as this owl (OWL is set).\n")
                     : "Run owl commands as this owl with OWL=" + shell_word(id) + " before them.\n";
    text +=
        "Commands: owl list --online | owl send ID \"text\" | owl reply ID \"text\" | owl ring ID \"text\" | "
        "owl inbox --ack\n";
    return text + note;
}

int session_start(const Layout& layout, const HookRequest& request) {
    const auto& session = request.input.session_id;
    if (session && session->find('\0') != std::string::npos) return fail("the hook input's session_id holds a NUL");
    if (session && !is_session_key(*session)) {
        return fail("the hook input's session_id is empty or holds a tab or line break");
    }
    auto known = known_identity(layout, request.id, session);
    if (!known) return fail(known.error().text());
    const auto host = host_process(request.caller);

    HookIdentity identity;
    std::string note;
    if (std::optional<HookIdentity>& found = *known) {
        identity = std::move(*found);
        const Online online = bring_online(layout, identity.id, host, request.caller);
        if (online.background_status) return *online.background_status;
        if (!online.failure.empty()) return fail(online.failure);
        if (!online.started) note = sharing_note(identity.id, other_live_host(layout, identity.id, host));
    } else {
        const std::string base = id_from_directory(project_directory(request.input));
        std::string failure = "no free owl id for " + base;
        for (int n = 1; n <= most_choices && identity.id.empty(); ++n) {
            const std::string candidate = numbered_id(base, n);
            if (is_taken(layout, candidate)) continue;
            const Online online = bring_online(layout, candidate, host, request.caller);
            if (online.background_status) return *online.background_status;
            if (online.failure.empty() && online.started) {
                identity = HookIdentity{candidate, IdSource::chosen};
            } else if (!online.failure.empty() && !is_taken(layout, candidate)) {
                failure = online.failure;
                break;
            }
        }
        if (identity.id.empty()) return fail(failure);
    }

    if (session && identity.source != IdSource::session_cache) {
        if (session_owl(layout, *session) != identity.id) {
            if (auto recorded = record_session(layout, *session, identity.id); !recorded) {
                warn("cannot record the session: " + recorded.error().text());
            }
        }
    }
    const bool exported = identity.source == IdSource::environment || export_owl(request.host, identity.id);
    const std::string answer =
        context_answer(request.host, HookEvent::session_start, session_context(layout, identity.id, exported, note));
    if (auto written = write_out(answer); !written) return fail(written.error().text());
    return exit_ok;
}

}  // namespace

int run_hook(const HookRequest& request) {
    const auto layout = Layout::resolve();
    if (!layout) return fail(layout.error().text());
    if (request.event == HookEvent::session_start) return session_start(*layout, request);

    auto known = known_identity(*layout, request.id, request.input.session_id);
    if (!known) return fail(known.error().text());
    const std::optional<HookIdentity>& found = *known;
    // A session this tool never met: not ours to speak for.
    if (!found) return exit_ok;
    const std::string& id = found->id;
    if (request.event == HookEvent::session_end) {
        // Only the listener tied to this session's host is this session's to
        // end: another live session of the same id still relies on its own.
        const auto host = host_process(request.caller);
        if (!host || read_parent_pid(layout->perch(id)) != host) return exit_ok;
        if (!take_offline(*layout, id)) return fail("owl " + quoted_id(id) + " is still online");
        return exit_ok;
    }
    return hand_over_messages(*layout, request, id);
}

}  // namespace qov::cli
