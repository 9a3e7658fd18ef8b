#include "owl/list.h"

#include "common/liveness.h"
#include "common/perch_info.h"
#include "common/spool.h"
#include "owl/list_perch_directories.h"
#include "platform/path_text.h"

#include <algorithm>
#include <filesystem>
#include <type_traits>
#include <utility>
#include <vector>

namespace qov {

namespace {

namespace fs = std::filesystem;

// Sorts names in byte order: on POSIX the native strings as they are,
// elsewhere each name converted to UTF-8 once.
template <typename Path>
void sort_by_name(std::vector<Path>& names) {
    if constexpr (std::is_same_v<typename Path::value_type, char>) {
        std::ranges::sort(names, {}, [](const Path& name) -> const std::string& { return name.native(); });
    } else {
        std::vector<std::pair<std::string, Path>> named;
        named.reserve(names.size());
        for (auto& name : names) named.emplace_back(platform::path_to_utf8(name), std::move(name));
        std::ranges::sort(named, {}, &std::pair<std::string, Path>::first);
        for (std::size_t i = 0; i < named.size(); ++i) names[i] = std::move(named[i].second);
    }
}

bool is_never_listed(OwlState state) {
    return state == OwlState::Spine || state == OwlState::Touch || state == OwlState::Working;
}

}  // namespace

Result<ListOutcome> list_result(const Layout& layout, bool online_only, bool live_only, bool include_psyches) {
    ListOutcome outcome;
    // Names only: the whole list is held at once, and a name is a fraction of
    // the size of a full path.
    auto names = list_perch_names(layout.owlery());
    if (!names) return outcome;
    // std::string compares its chars as unsigned bytes, so upper case comes
    // before lower case and a prefix before the longer name.
    sort_by_name(*names);

    for (const fs::path& name : *names) {
        const fs::path perch = layout.owlery() / name;
        const auto info = read_info(perch);
        if (info && is_never_listed(info->state)) continue;
        if (info && info->state == OwlState::Psyche && !include_psyches) continue;
        const bool is_live = info && info->state == OwlState::Live;
        if (live_only && !is_live) continue;

        // The directory at hand is examined, not one rebuilt from the shown id,
        // which differs from the real name when that is not valid UTF-8; the
        // record read above serves the online test as well.
        const bool online = is_perch_directory_online(perch, info);
        if (!online && (!info || online_only)) continue;

        // The spool is opened through the directory's real name; a name that
        // cannot be passed on exactly counts as an unreadable spool rather
        // than creating a perch under another name.
        std::uint64_t pending = 0;
        if (const auto spool_name = platform::exact_path_text(name)) {
            const auto counted = pending_count(layout, *spool_name);
            if (counted) {
                pending = static_cast<std::uint64_t>(std::max<std::int64_t>(*counted, 0));
            } else if (counted.error().kind() == ErrorKind::clock) {
                // Every row would show 0 for a reason that is not the spool's:
                // the command ends with the clock's text instead.
                return std::unexpected(counted.error());
            }
        }
        AgentInfo row{
            .id = platform::path_to_utf8(name),
            .pending = pending,
            .state = info ? std::string(owl_state_name(info->state)) : std::string("unknown"),
            .online = online,
            .is_live = is_live,
        };
        (online ? outcome.online : outcome.offline).push_back(std::move(row));
    }
    return outcome;
}

}  // namespace qov
