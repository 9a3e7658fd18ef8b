#include "owl/bridge/outbox.h"
#include "owl/doctor.h"
#include "platform/files.h"
#include "platform/path_text.h"

namespace qov {

// A row only where the bridge set messages aside: a home without a bridge, or
// whose bridge carried everything, reads as it always did.
CheckRows check_bridge_outbox(const Layout& layout) {
    std::vector<CheckResult> rows;
    if (!platform::path_exists(layout.bridge_outbox())) return rows;
    auto outbox = Outbox::open(layout);
    if (!outbox) return rows;
    const auto count = outbox->set_aside_count();
    if (!count || *count == 0) return rows;
    rows.push_back(CheckResult{"bridge outbox", CheckStatus::Warn,
                               std::to_string(*count) +
                                   " messages the bridge's server refused for good are set aside in the table "
                                   "set_aside of " +
                                   platform::path_to_utf8(layout.bridge_outbox())});
    return rows;
}

}  // namespace qov
