#include "owl/listener/group_commit.h"

#include <algorithm>
#include <iterator>
#include <span>

namespace qov {

void GroupCommit::add(std::vector<IncomingMessage>& frames, std::uint64_t connection, Clock::time_point now) {
    waiting_.insert(waiting_.end(), std::make_move_iterator(frames.begin()), std::make_move_iterator(frames.end()));
    frames_.insert(frames_.end(), frames.size(), Frame{connection, now});
    frames.clear();
}

Result<std::vector<GroupCommit::Stored>> GroupCommit::commit(const Layout& layout, std::string_view id,
                                                             const std::function<void(const Stored&)>& committed) {
    std::vector<Stored> result;
    const auto tell = [&](std::span<const SpoolMessage> messages) {
        result.reserve(messages.size());
        for (std::size_t i = 0; i < messages.size(); ++i) {
            result.push_back({messages[i], frames_[i].connection});
            if (committed) committed(result.back());
        }
    };
    if (auto stored = store_incoming_messages(layout, id, waiting_, tell); !stored) {
        return std::unexpected(std::move(stored.error()));
    }
    waiting_.clear();
    frames_.clear();
    return result;
}

std::size_t GroupCommit::withdraw(std::uint64_t connection) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < waiting_.size(); ++i) {
        if (frames_[i].connection == connection) continue;
        if (kept != i) {
            waiting_[kept] = std::move(waiting_[i]);
            frames_[kept] = frames_[i];
        }
        ++kept;
    }
    const std::size_t withdrawn = waiting_.size() - kept;
    waiting_.resize(kept);
    frames_.resize(kept);
    return withdrawn;
}

std::vector<std::uint64_t> GroupCommit::connections_waiting_since(
    Clock::time_point cutoff, const std::function<bool(std::uint64_t)>& is_waited_for) const {
    std::vector<std::uint64_t> found;
    for (const auto& frame : frames_) {
        if (frame.arrived > cutoff || std::ranges::find(found, frame.connection) != found.end()) continue;
        if (is_waited_for(frame.connection)) found.push_back(frame.connection);
    }
    return found;
}

std::size_t GroupCommit::count_waited_for(const std::function<bool(std::uint64_t)>& is_waited_for) const {
    return static_cast<std::size_t>(
        std::ranges::count_if(frames_, [&](const Frame& frame) { return is_waited_for(frame.connection); }));
}

}  // namespace qov
