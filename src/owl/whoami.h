#pragma once

// `owl whoami`: which owl the calling session is (OWL), and whether that owl
// is a live session.

#include "common/layout.h"
#include "owl/owl_outcomes.h"
#include "platform/error.h"

#include <string_view>

namespace qov {

// `owl_id` is the session's own id as the front end read it (OWL). Fails
// when it is not a plain owl id.
Result<WhoamiOutcome> whoami_result(const Layout& layout, std::string_view owl_id);

}  // namespace qov
