#pragma once

// `owl inbox`: the owl's waiting messages, read without losing any.

#include "common/layout.h"
#include "owl/message_outcomes.h"
#include "platform/error.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace qov {

struct InboxRequest {
    std::string owl_id;
    std::int64_t after = 0;    // only ids above this one
    std::int64_t limit = 100;  // at most this many, oldest first
    // Wait up to this long for a message when none waits; nothing: answer at once.
    std::optional<std::chrono::milliseconds> wait;
};

// Writes the outcome where the caller wants it; true only when all of it was
// written and flushed.
using InboxPrinter = std::function<bool(const InboxOutcome&)>;

// The waiting messages; changes nothing. Fails with "owl ID has no perch".
// A system clock before the Unix epoch is an error of kind clock.
Result<InboxOutcome> inbox_result(const Layout& layout, const InboxRequest& request);

// The same messages handed to `print`, and marked taken only once it has
// written them. A failed print leaves them waiting (an io error). Two readers
// at once never both print one message. A system clock before the Unix epoch is an error of kind clock.
Result<InboxOutcome> take_inbox(const Layout& layout, const InboxRequest& request, const InboxPrinter& print);

}  // namespace qov
