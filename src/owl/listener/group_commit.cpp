/*
 * Moves frames through two stages, waiting and handed over, each a pair of parallel vectors in
 * which one index describes one frame. add() fills the first stage, hand_over() empties it into
 * the second, and stored() or not_stored() clears the second; commit() runs that cycle in one
 * call. The byte count covers the first stage only, so each change to that stage must adjust it.
 */
#include "owl/listener/group_commit.h"

#include <algorithm>
#include <iterator>
#include <span>
#include <utility>

namespace qov {

void GroupCommit::add(std::vector<IncomingMessage>& frames, std::uint64_t connection, Clock::time_point now) {
    // Counted before the move below, which may leave the strings empty.
    for (const auto& frame : frames) waiting_bytes_ += frame.from.size() + frame.body.size();
    waiting_.insert(waiting_.end(), std::make_move_iterator(frames.begin()), std::make_move_iterator(frames.end()));
    frames_.insert(frames_.end(), frames.size(), Frame{connection, now});
    frames.clear();
}

Result<std::vector<GroupCommit::Stored>> GroupCommit::commit(const Layout& layout, std::string_view id) {
    auto stored_now = store_incoming_messages(layout, id, hand_over());
    if (!stored_now) {
        not_stored();
        return std::unexpected(std::move(stored_now.error()));
    }
    return stored(*stored_now);
}

std::span<const IncomingMessage> GroupCommit::hand_over() {
    // New frames go into a fresh vector, so the span returned stays valid while add() runs.
    // Calling this with frames still handed over would overwrite them and leave the earlier span
    // dangling.
    handed_over_ = std::exchange(waiting_, {});
    handed_over_frames_ = std::exchange(frames_, {});
    waiting_bytes_ = 0;
    return handed_over_;
}

std::vector<GroupCommit::Stored> GroupCommit::stored(std::span<const SpoolMessage> messages) {
    std::vector<Stored> result;
    result.reserve(messages.size());
    for (std::size_t i = 0; i < messages.size() && i < handed_over_frames_.size(); ++i) {
        result.push_back({messages[i], handed_over_frames_[i].connection});
    }
    handed_over_.clear();
    handed_over_frames_.clear();
    return result;
}

void GroupCommit::not_stored() {
    for (const auto& frame : handed_over_) waiting_bytes_ += frame.from.size() + frame.body.size();
    // With A and B handed over and C waiting, the order becomes A, B, C, and both vectors must be
    // joined the same way.
    handed_over_.insert(handed_over_.end(), std::make_move_iterator(waiting_.begin()),
                        std::make_move_iterator(waiting_.end()));
    handed_over_frames_.insert(handed_over_frames_.end(), frames_.begin(), frames_.end());
    waiting_ = std::exchange(handed_over_, {});
    frames_ = std::exchange(handed_over_frames_, {});
}

// Compacts both vectors in place: for connections 7, 9, 7, 9, withdrawing 7 moves entries 1 and 3
// to 0 and 1, cuts the size to 2 and returns 2.
std::size_t GroupCommit::withdraw(std::uint64_t connection) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < waiting_.size(); ++i) {
        if (frames_[i].connection == connection) {
            waiting_bytes_ -= waiting_[i].from.size() + waiting_[i].body.size();
            continue;
        }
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
        // A frame that arrived exactly at the cutoff counts as old enough.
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
