#pragma once

// What the watch knows of each perch, and the events a fresh look at one
// yields: the messages stored since the last look, the ones taken since, and
// a change of the owl's presence.

#include "common/layout.h"
#include "owl/watch/watch_event.h"

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace qov {

class PerchFollower {
public:
    explicit PerchFollower(const Layout& layout) : layout_(layout) {}

    // The first look at every perch: the newest `last` messages of all
    // spools in the order they were stored, then the owls online.
    std::vector<WatchEvent> start(const std::vector<std::string>& names, std::int64_t last);

    // A look at one perch after a change there; a perch that has gone is
    // forgotten (its owl going offline when it was online).
    std::vector<WatchEvent> look_at(const std::string& name);

    // The perches known now.
    std::vector<std::string> names() const;

    bool knows(const std::string& name) const { return perches_.contains(name); }

private:
    struct Perch {
        std::int64_t newest = 0;
        std::vector<SpoolMessage> waiting;  // without bodies
        bool online = false;
    };

    void new_messages(const std::string& name, Perch& perch, std::vector<WatchEvent>& events);
    void taken_messages(const std::string& name, Perch& perch, std::vector<WatchEvent>& events);
    void presence(const std::string& name, Perch& perch, std::vector<WatchEvent>& events);
    // Names the message `event` answers, and remembers it as the newest from
    // its sender to its target.
    void link_answer(WatchEvent& event);

    const Layout& layout_;
    std::map<std::string, Perch> perches_;
    // (sender, target) to the newest message between them not answered yet.
    std::map<std::pair<std::string, std::string>, MessagePlace> unanswered_;
};

}  // namespace qov
