#pragma once

// The waiting messages as one host answer that fits the host's cap: as many
// of the oldest as fit whole, and a line saying how many wait beyond them.
// A message's text is indented under its header line, so that no text a
// sender writes can begin a line of the digest's own (a header, the count of
// the rest): every line at the margin is the digest's.

#include "cli/hook/host_answer.h"
#include "common/spool_message.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qov::cli {

struct Digest {
    std::string answer;               // the line to print
    std::vector<std::int64_t> shown;  // the messages it holds whole: take these once it is written
};

// For the prompt event the messages go into additionalContext, for stop into
// the reason that keeps the agent going. `waiting` counts every waiting
// message, `messages` the oldest of them. A first message too long to fit is
// shown cut short with the commands that read it whole, and stays waiting.
// `cap` counts the text handed to the model as the hosts count it
// (host_text_length).
Digest digest_messages(Host host, HookEvent event, std::string_view owl, const std::vector<SpoolMessage>& messages,
                       std::int64_t waiting, std::size_t cap = answer_cap);

// An id (or sender) as the digest shows it: in double quotes, with quotes,
// backslashes and control characters escaped as in JSON, so that no id can
// end the quotes or break the line.
std::string quoted_id(std::string_view id);

// The text's length as the hosts (JavaScript and its strings) count it: in
// UTF-16 code units, one for each character but two for one beyond U+FFFF.
std::size_t host_text_length(std::string_view text);

}  // namespace qov::cli
