#pragma once

// The agent hosts `owl hook` answers, and the JSON each wants back. Codex
// checks every answer against published schemas that allow no other key, so
// the shapes here hold exactly the keys all three hosts document.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qov::cli {

enum class Host { claude, codex, gemini };
enum class HookEvent { session_start, prompt, stop, session_end };

std::optional<Host> host_named(std::string_view name);
std::optional<HookEvent> hook_event_named(std::string_view name);
std::string_view host_name(Host host);
// As the command line spells it: "session-start", "prompt", ...
std::string_view hook_event_word(HookEvent event);
// As the host's configuration and input name it: Gemini CLI calls the prompt
// and stop events BeforeAgent and AfterAgent.
std::string_view host_event_name(Host host, HookEvent event);

// Claude Code caps what a hook hands the model at 10,000 characters; the other
// hosts document no cap and get the same. Counted in the text handed over
// (additionalContext, or the reason of a held stop), as JavaScript counts a
// string's length: see host_text_length.
inline constexpr std::size_t answer_cap = 10000;

// `{"hookSpecificOutput":{"hookEventName":...,"additionalContext":...}}` and a
// line feed.
std::string context_answer(Host host, HookEvent event, std::string_view context);

// The answer that keeps the agent from stopping and hands it `reason`:
// "block" for Claude Code and Codex, "deny" (the documented form) for Gemini
// CLI; and a line feed.
std::string block_answer(Host host, std::string_view reason);

}  // namespace qov::cli
