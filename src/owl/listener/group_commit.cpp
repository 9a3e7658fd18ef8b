#include "owl/listener/group_commit.h"

#include <iterator>

namespace qov {

void GroupCommit::add(std::vector<IncomingMessage>& frames) {
    waiting_.insert(waiting_.end(), std::make_move_iterator(frames.begin()), std::make_move_iterator(frames.end()));
    frames.clear();
}

Result<std::vector<SpoolMessage>> GroupCommit::commit(const Layout& layout, std::string_view id) {
    auto stored = store_incoming_messages(layout, id, waiting_);
    if (stored) waiting_.clear();
    return stored;
}

}  // namespace qov
