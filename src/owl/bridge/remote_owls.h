#pragma once

// The owls of other machines that this home's bridge has heard of.

#include "common/layout.h"
#include "owl/owl_outcomes.h"
#include "platform/error.h"

#include <vector>

namespace qov {

// By machine, then id; with `online_only`, those online alone. Empty when no
// bridge ever ran on this home.
Result<std::vector<RemoteOwl>> remote_owls(const Layout& layout, bool online_only);

}  // namespace qov
