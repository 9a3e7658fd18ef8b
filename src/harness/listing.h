#pragma once

// --list: the selected cases, in the plain form (without the totals line in
// the terse format) or as json lines.

#include "harness/options.h"
#include "harness/selection.h"

#include <ostream>

namespace qov::harness {

void write_listing(std::ostream& out, const Selection& selection, OutputFormat format);

// The log file's lines for a listing: "test NAME" per case.
void write_listing_log(std::ostream& log, const Selection& selection);

}  // namespace qov::harness
