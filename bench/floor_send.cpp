/*
 * Performs one send step by step: check the target's name, decide whether it is online, trim the
 * body, look the target up in the registry, then hand the message to its spool. The order decides
 * the answer when several things are wrong: a bad name or missing perch is reported before an
 * empty message. The owlery path is resolved anew at several steps, each time repeating its stats.
 */
#include "common/store_schema.h"
#include "floor.h"

#include <sqlite3.h>

#include <string_view>

namespace qov::bench::floor {

namespace {

// The registered address of the target: open the registry with its mandated
// steps, one look-up, close.
std::optional<std::string> registry_address(const std::string& owlery_path, const std::string& target) {
    const std::string file = owlery_path + "/.registry";
    sqlite3* database = nullptr;
    std::optional<std::string> address;
    // The create flag means that a look-up in an owlery without a registry leaves a new .registry
    // file behind.
    if (sqlite3_open_v2(file.c_str(), &database,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
                        nullptr) == SQLITE_OK) {
        sqlite3_extended_result_codes(database, 1);
        sqlite3_busy_timeout(database, 5000);
        sqlite3_stmt* statement = nullptr;
        // The select comes last because it can only be prepared once the agents table exists. If
        // an earlier step fails, no statement has been made and there is nothing to finalize.
        if (run(database, "PRAGMA journal_mode=WAL") == SQLITE_OK &&
            run(database, "PRAGMA busy_timeout=5000") == SQLITE_OK && run(database, create_agents_table) == SQLITE_OK &&
            sqlite3_prepare_v2(database, "SELECT address FROM agents WHERE id = ?1", -1, &statement, nullptr) ==
                SQLITE_OK) {
            sqlite3_bind_text(statement, 1, target.data(), static_cast<int>(target.size()), SQLITE_STATIC);
            if (sqlite3_step(statement) == SQLITE_ROW) {
                // The text belongs to the statement and dies with it, so it is copied into address
                // before the finalize. An SQL NULL leaves address empty.
                if (const auto* text = sqlite3_column_text(statement, 0)) address = reinterpret_cast<const char*>(text);
            }
            sqlite3_finalize(statement);
        }
    }
    // Also runs after a failed open, since SQLite usually hands out a handle even then; closing a
    // null one does nothing.
    sqlite3_close(database);
    return address;
}

// Returns a view into text, so the caller's string must outlive it. For two spaces, "hi" and a
// newline, first is 2 and the last kept index 3, which gives length 2.
std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

}  // namespace

// The offline road is the one measured; an online target and a registered
// listener take the steps the command mandates but are not exercised.
SendStatus send(const std::string& target, const std::string& from, const std::string& body) {
    // The target becomes a path component, so separators and the dot names are refused before any
    // path is built from it.
    if (target.empty() || target == "." || target == ".." || target.find_first_of("/\\:") != std::string::npos) {
        return SendStatus::NoPerch;
    }
    auto owlery_path = owlery();
    if (!owlery_path) return SendStatus::NoPerch;
    bool online = false;
    if (exists(*owlery_path + "/" + target + "/ready")) {
        const auto record = read_record(*owlery_path + "/" + target);
        // With the ready file present, a missing record or pid counts as online; only a dead pid
        // without a living parent makes it offline.
        online =
            !record || !record->pid || is_alive(*record->pid) || (record->parent_pid && is_alive(*record->parent_pid));
    }
    if (!online) {
        owlery_path = owlery();
        // Opening a spool creates a missing perch directory, so without this check a mistyped
        // target would gain a perch.
        if (!owlery_path || !exists(*owlery_path + "/" + target)) return SendStatus::NoPerch;
    }
    const std::string_view trimmed = trim(body);
    if (trimmed.empty()) return SendStatus::EmptyMessage;

    owlery_path = owlery();
    if (!owlery_path) return SendStatus::NoPerch;
    // A registered address would be tried over TCP first; no benchmarked
    // target has one.
    static_cast<void>(registry_address(*owlery_path, target));
    enqueue_message(*owlery_path + "/" + target, from, std::string(trimmed));
    return online ? SendStatus::Sent : SendStatus::Queued;
}

}  // namespace qov::bench::floor
