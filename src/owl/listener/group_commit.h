#pragma once

// The frames taken off the wire and not yet stored. Everything that arrived
// together is stored in one transaction; a lone frame is stored as soon as the
// round that read it ends, so nothing is held back waiting for company.

#include "common/layout.h"
#include "common/spool_intake.h"
#include "platform/error.h"

#include <string_view>
#include <vector>

namespace qov {

class GroupCommit {
public:
    void add(std::vector<IncomingMessage>& frames);

    bool empty() const { return waiting_.empty(); }
    std::size_t size() const { return waiting_.size(); }

    // Stores every waiting frame in one transaction and returns them as
    // stored. On failure nothing is stored and every frame stays waiting for
    // the next try.
    Result<std::vector<SpoolMessage>> commit(const Layout& layout, std::string_view id);

private:
    std::vector<IncomingMessage> waiting_;
};

}  // namespace qov
