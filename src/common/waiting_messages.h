#pragma once

// What counts as a waiting message, written once, and the statements that
// look for waiting messages, composed from it. Every statement binds the
// current second (whole seconds since the Unix epoch) as ?1.

#include "common/sql_text.h"
#include "common/store_schema.h"

namespace qov {

// Not yet taken nor claimed, and not expired; the expiry second itself still
// counts as waiting. The first term lets SQLite read the waiting rows through
// their own partial index (create_waiting_index), whose whole condition it is.
inline constexpr auto waiting_condition =
    joined_sql(state_waiting, " AND (ttl_seconds <= 0 OR created_at + ttl_seconds >= ?1)");

inline constexpr auto count_waiting = joined_sql("SELECT COUNT(*) FROM messages WHERE ", waiting_condition);

// ?2: the id the messages follow; ?3: how many at most.
inline constexpr auto select_waiting_messages = joined_sql("SELECT id, from_id, body, created_at FROM messages WHERE ",
                                                           waiting_condition, " AND id > ?2 ORDER BY id LIMIT ?3");

// ?2: the id of the last message taken.
inline constexpr auto take_waiting =
    joined_sql("UPDATE messages SET ", state_taken, " WHERE ", waiting_condition, " AND id <= ?2 RETURNING id");

// Claimed messages count as waiting too: their reader may yet give them back.
inline constexpr auto anything_waiting = joined_sql("SELECT EXISTS(SELECT 1 FROM messages WHERE ", waiting_condition,
                                                    ") OR EXISTS(SELECT 1 FROM messages WHERE ", state_claimed, ")");

// ?2: the sender; ?3: the id the message follows.
inline constexpr auto select_first_waiting_from =
    joined_sql("SELECT id, from_id, body, created_at FROM messages WHERE ", waiting_condition,
               " AND from_id = ?2 AND id > ?3 ORDER BY id LIMIT 1");

}  // namespace qov
