/*
 * Builds the listing of an owlery in one pass: the directory names are sorted, each perch's record
 * and ready file decide whether it is skipped, and only the survivors have their spool opened for
 * a pending count.
 */
#include "floor.h"

#include <algorithm>

namespace qov::bench::floor {

ListRows list(bool online_only, bool live_only, bool include_psyches) {
    ListRows rows;
    const auto owlery_path = owlery();
    if (!owlery_path) return rows;
    auto names = directory_names(*owlery_path);
    if (!names) return rows;
    std::sort(names->begin(), names->end());

    std::string perch;
    for (const std::string& name : *names) {
        perch.assign(*owlery_path).append("/").append(name);
        const auto record = read_record(perch);
        if (record &&
            (record->state == State::Spine || record->state == State::Touch || record->state == State::Working)) {
            continue;
        }
        if (record && record->state == State::Psyche && !include_psyches) continue;
        const bool is_live = record && record->state == State::Live;
        if (live_only && !is_live) continue;

        // The ready file is not enough once the record holds a pid: with pid 900 dead, the perch
        // stays online only while a recorded parent_pid is alive.
        bool online = exists(perch + "/ready");
        if (online && record && record->pid && !is_alive(*record->pid)) {
            online = record->parent_pid && is_alive(*record->parent_pid);
        }
        // An offline perch needs a readable record to be listed; an online one without a record
        // appears as "unknown".
        if (!online && (!record || online_only)) continue;

        const auto pending = pending_count(perch);
        ListRow row{name, pending ? *pending : 0, record ? state_name(record->state) : "unknown", online, is_live};
        (online ? rows.online : rows.offline).push_back(std::move(row));
    }
    return rows;
}

}  // namespace qov::bench::floor
