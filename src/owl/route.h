#pragma once

// The send operation: the step that decides where a message goes, to an owl
// of this home (send.h) or, through this home's bridge, to an owl of another
// machine (bridge/remote_send.h). Front ends send through it, so that neither
// road knows of the other.

#include "common/layout.h"
#include "owl/message_outcomes.h"
#include "platform/error.h"

#include <string_view>

namespace qov {

// Hands one message to `target`: an owl of the layout's owlery when it is
// online or has a perch there, else, for ID@MACHINE, an owl of another
// machine through the bridge (see send_remote); NoPerch when it is neither.
// For an owl of this home the outcome and errors are send_to_local_owl's;
// input refused before anything is touched is send_answer_without_home's.
Result<SendOutcome> send_result(const Layout& layout, std::string_view target, std::string_view from,
                                std::string_view body);

}  // namespace qov
