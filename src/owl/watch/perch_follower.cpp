/*
 * Turns repeated reads of the spools and of the owls' presence into watch events by comparing each
 * perch with what the last look remembered. start sets that baseline: the newest message number,
 * the messages still waiting and the online state. look_at then reports only the differences and
 * moves the baseline on, so start must come first, or old messages would be reported as new. Both
 * pass message events through link_answer, whose map is shared by all perches and relies on seeing
 * messages in the order they are reported.
 */
#include "owl/watch/perch_follower.h"

#include "common/liveness.h"
#include "common/spool_look.h"
#include "platform/file_status.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <limits>

namespace qov {

namespace {

// Every look reads the whole of what is new: a burst of thousands of
// messages is read in one go.
constexpr std::int64_t no_limit = std::numeric_limits<std::int64_t>::max();

std::int64_t now_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

WatchEvent message_event(const std::string& owl, LookedAtMessage looked, bool history) {
    WatchEvent event;
    event.kind = WatchEventKind::message;
    event.history = history;
    event.owl = owl;
    event.time = looked.message.created_at;
    event.message = std::move(looked.message);
    event.waiting = looked.waiting;
    return event;
}

WatchEvent presence_event(const std::string& owl, bool online, bool history) {
    WatchEvent event;
    event.kind = online ? WatchEventKind::online : WatchEventKind::offline;
    event.history = history;
    event.owl = owl;
    event.time = now_seconds();
    return event;
}

}  // namespace

std::vector<WatchEvent> PerchFollower::start(const std::vector<std::string>& names, std::int64_t last) {
    std::vector<WatchEvent> history;
    for (const auto& name : names) {
        Perch& perch = perches_[name];
        const auto spool = layout_.spool(name);
        // At least one message is read even when last is 0: its number becomes the baseline, and
        // without it the first look_at would report the whole spool as new.
        auto newest = look_at_messages(spool, 0, std::max<std::int64_t>(last, 1));
        if (newest && !newest->empty()) perch.newest = newest->back().message.id;
        if (newest && last > 0) {
            for (auto& looked : *newest) history.push_back(message_event(name, std::move(looked), true));
        }
        if (auto waiting = look_at_waiting(spool)) perch.waiting = std::move(*waiting);
    }
    // The order of storing: by second, and within one spool by number. Two
    // spools written in the same second keep the order of the listing.
    std::stable_sort(history.begin(), history.end(),
                     [](const WatchEvent& a, const WatchEvent& b) { return a.time < b.time; });
    // Each spool may have given up to last messages, so three spools and a last of 20 can leave 60
    // here, of which the oldest 40 go. Answers are linked only afterwards, so none names a message
    // dropped from the history.
    if (history.size() > static_cast<std::size_t>(last)) {
        history.erase(history.begin(), history.end() - static_cast<std::ptrdiff_t>(last));
    }
    for (auto& event : history) link_answer(event);
    for (const auto& name : names) {
        Perch& perch = perches_[name];
        perch.online = is_perch_directory_online(layout_.perch(name));
        if (perch.online) history.push_back(presence_event(name, true, true));
    }
    return history;
}

std::vector<WatchEvent> PerchFollower::look_at(const std::string& name) {
    std::vector<WatchEvent> events;
    if (!platform::is_directory(layout_.perch(name))) {
        const auto found = perches_.find(name);
        if (found == perches_.end()) return events;
        if (found->second.online) events.push_back(presence_event(name, false, false));
        perches_.erase(found);
        return events;
    }
    // A name not known yet starts at number 0 and offline, so everything in its spool is reported,
    // then its owl if online. New messages come before taken ones, so a message is announced
    // before its taking.
    Perch& perch = perches_[name];
    new_messages(name, perch, events);
    taken_messages(name, perch, events);
    presence(name, perch, events);
    return events;
}

std::vector<std::string> PerchFollower::names() const {
    std::vector<std::string> names;
    names.reserve(perches_.size());
    for (const auto& [name, perch] : perches_) names.push_back(name);
    return names;
}

void PerchFollower::new_messages(const std::string& name, Perch& perch, std::vector<WatchEvent>& events) {
    auto found = look_at_messages(layout_.spool(name), perch.newest, no_limit);
    if (!found) return;
    for (auto& looked : *found) {
        perch.newest = std::max(perch.newest, looked.message.id);
        if (looked.waiting) {
            // Copied before looked is moved from below; the body is left empty.
            SpoolMessage kept{looked.message.id, looked.message.from, {}, looked.message.created_at};
            perch.waiting.push_back(std::move(kept));
        }
        auto event = message_event(name, std::move(looked), false);
        link_answer(event);
        events.push_back(std::move(event));
    }
}

void PerchFollower::taken_messages(const std::string& name, Perch& perch, std::vector<WatchEvent>& events) {
    if (perch.waiting.empty()) return;
    std::vector<std::int64_t> ids;
    ids.reserve(perch.waiting.size());
    for (const auto& message : perch.waiting) ids.push_back(message.id);
    auto taken = taken_among(layout_.spool(name), ids);
    // After a failed read the list stays as it was, so the next look asks about the same numbers
    // again.
    if (!taken || taken->empty()) return;
    const auto now = now_seconds();
    std::erase_if(perch.waiting, [&](const SpoolMessage& message) {
        if (std::find(taken->begin(), taken->end(), message.id) == taken->end()) return false;
        WatchEvent event;
        event.kind = WatchEventKind::taken;
        event.owl = name;
        event.time = now;
        event.message = message;
        events.push_back(std::move(event));
        return true;
    });
}

void PerchFollower::presence(const std::string& name, Perch& perch, std::vector<WatchEvent>& events) {
    const bool online = is_perch_directory_online(layout_.perch(name));
    if (online == perch.online) return;
    perch.online = online;
    events.push_back(presence_event(name, online, false));
}

void PerchFollower::link_answer(WatchEvent& event) {
    const auto& sender = event.message.from;
    if (sender.empty()) return;
    // If a writes to b as number 5, {a, b} maps to {b, 5}. When b writes to a, this lookup of {a,
    // b} finds it: the event answers 5 and the entry goes, so a second message from b answers
    // nothing until a writes again.
    const auto answered = unanswered_.find({event.owl, sender});
    if (answered != unanswered_.end()) {
        event.answers = answered->second;
        unanswered_.erase(answered);
    }
    unanswered_[{sender, event.owl}] = MessagePlace{event.owl, event.message.id};
}

}  // namespace qov
