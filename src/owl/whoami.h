#pragma once

// `owl whoami`: which owl the calling session is (OWL), and whether that owl
// is a live session.

#include "common/layout.h"
#include "owl/outcomes.h"
#include "platform/error.h"

namespace qov {

// Fails with "OWL is not set" when the session names no owl.
Result<WhoamiOutcome> whoami_result(const Layout& layout);

}  // namespace qov
