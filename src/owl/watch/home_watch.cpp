#include "owl/watch/home_watch.h"

#include "owl/list_perch_directories.h"
#include "owl/watch/perch_follower.h"
#include "platform/directory_tree_watch.h"
#include "platform/path_text.h"
#include "platform/sockets.h"
#include "platform/stop_requests.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <map>
#include <optional>

namespace qov {

namespace {

using Clock = std::chrono::steady_clock;

// The files of a perch whose change the watch looks at: the spool, its
// journal, the marker a store sets, and the owl's record and marker.
const std::vector<std::string> watched_names{"spool.db", "spool.db-wal", ".has-messages", "ready", "info.json"};

// A change to the journal is reported before its commit can be seen: SQLite
// appends the transaction, syncs it, and only then publishes it in the
// shared index, which no notification reports. A writer that keeps its
// connection open and sets no marker wakes the watch once, so after each
// change the perch is looked at again, often at first and less often later,
// until a commit behind even a slow sync has had time to appear. Only after
// a change: a home where nothing happens is never looked at.
struct FollowUp {
    std::chrono::milliseconds within;
    std::chrono::milliseconds every;
};
constexpr std::array<FollowUp, 3> follow_ups{{{std::chrono::milliseconds{20}, std::chrono::milliseconds{1}},
                                              {std::chrono::milliseconds{100}, std::chrono::milliseconds{5}},
                                              {std::chrono::milliseconds{1000}, std::chrono::milliseconds{25}}}};

// Without a change notification the whole home is looked at this often.
constexpr std::chrono::milliseconds poll_every{250};

// The wait while nothing changes: only a change or a stop request ends it.
constexpr std::chrono::hours idle_wait{24};

class HomeWatch {
public:
    HomeWatch(const Layout& layout, const WatchSettings& settings, const WatchSink& sink)
        : layout_(layout), settings_(settings), sink_(sink), follower_(layout) {}

    Result<void> run();

private:
    // False once the sink refused.
    bool report(const std::vector<WatchEvent>& events);
    bool concerns_us(const WatchEvent& event) const;
    bool look_at(const std::string& name);
    // Takes the notified changes; false once the sink refused.
    bool take_changes(platform::DirectoryTreeWatch& tree);
    std::optional<Clock::duration> next_follow_up(Clock::time_point now) const;
    bool follow_up(Clock::time_point now);

    const Layout& layout_;
    const WatchSettings& settings_;
    const WatchSink& sink_;
    PerchFollower follower_;
    std::optional<platform::DirectoryTreeWatch> tree_;
    // Perches changed lately, with the time of their last change.
    std::map<std::string, Clock::time_point> changed_;
};

std::vector<std::string> perch_names(const std::filesystem::path& owlery) {
    std::vector<std::string> names;
    for (const auto& name : list_perch_names(owlery).value_or(std::vector<std::filesystem::path>{})) {
        if (auto text = platform::exact_path_text(name)) names.push_back(std::move(*text));
    }
    return names;
}

Result<void> HomeWatch::run() {
    // Watching starts before the first look, so that nothing stored in
    // between is missed.
    if (auto tree = platform::DirectoryTreeWatch::open(layout_.owlery(), watched_names)) tree_ = std::move(*tree);
    if (!report(follower_.start(perch_names(layout_.owlery()), settings_.last))) return {};
    std::vector<bool> readable;
    while (!platform::stop_requested()) {
        Clock::duration limit = tree_ ? Clock::duration(idle_wait) : Clock::duration(poll_every);
        if (const auto next = next_follow_up(Clock::now())) limit = std::min(limit, *next);
        std::vector<const platform::TcpConnection*> signals;
        if (tree_) signals.push_back(&tree_->signal());
        const auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(std::max(limit, Clock::duration{}));
        if (auto waited = platform::wait_readable(signals, readable, milliseconds); !waited) {
            return std::unexpected(waited.error());
        }
        if (platform::stop_requested()) break;
        if (!tree_) {
            for (const auto& name : perch_names(layout_.owlery())) changed_.try_emplace(name, Clock::now());
            for (const auto& name : follower_.names()) changed_.try_emplace(name, Clock::now());
        } else if (!take_changes(*tree_)) {
            return {};
        }
        if (!follow_up(Clock::now())) return {};
    }
    return {};
}

bool HomeWatch::take_changes(platform::DirectoryTreeWatch& tree) {
    auto changes = tree.take_changes();
    const auto now = Clock::now();
    if (changes.anywhere) {
        changes.directories = perch_names(layout_.owlery());
        for (const auto& name : follower_.names()) changes.directories.push_back(name);
    }
    for (const auto& name : changes.directories) {
        // A perch made after the start: watched from now on, then looked at
        // whole, since what it got before the watch is not reported.
        if (!follower_.knows(name)) tree.add(name);
        changed_[name] = now;
        if (!look_at(name)) return false;
    }
    return true;
}

std::optional<Clock::duration> HomeWatch::next_follow_up(Clock::time_point now) const {
    std::optional<Clock::duration> soonest;
    for (const auto& [name, at] : changed_) {
        for (const auto& step : follow_ups) {
            if (now - at < step.within) {
                soonest = std::min(soonest.value_or(step.every), Clock::duration(step.every));
                break;
            }
        }
    }
    return soonest;
}

bool HomeWatch::follow_up(Clock::time_point now) {
    for (auto at = changed_.begin(); at != changed_.end();) {
        if (now - at->second >= follow_ups.back().within) {
            at = changed_.erase(at);
            continue;
        }
        if (!look_at(at->first)) return false;
        ++at;
    }
    return true;
}

bool HomeWatch::look_at(const std::string& name) { return report(follower_.look_at(name)); }

bool HomeWatch::report(const std::vector<WatchEvent>& events) {
    for (const auto& event : events) {
        if (concerns_us(event) && !sink_(event)) return false;
    }
    return true;
}

bool HomeWatch::concerns_us(const WatchEvent& event) const {
    if (settings_.ids.empty()) return true;
    const auto named = [this](const std::string& id) {
        return std::find(settings_.ids.begin(), settings_.ids.end(), id) != settings_.ids.end();
    };
    const bool about_message = event.kind == WatchEventKind::message || event.kind == WatchEventKind::taken;
    return named(event.owl) || (about_message && named(event.message.from));
}

}  // namespace

Result<void> watch_home(const Layout& layout, const WatchSettings& settings, const WatchSink& sink) {
    HomeWatch watch(layout, settings, sink);
    return watch.run();
}

}  // namespace qov
