#pragma once

// Storing the messages a listening owl takes off the wire, several in one
// transaction: one commit, and one wait for the disk, for all the frames that
// arrived together. Each row is stored exactly as a sender's spool road
// stores it, and the `.has-messages` marker is set the same way.

#include "common/layout.h"
#include "common/spool_message.h"
#include "common/sqlite_connection.h"
#include "platform/error.h"

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qov {

// A message as a frame carries it: the sender (empty when it named none) and
// the body, and the message key its sender sent ahead of the frame (empty
// when none came; see message_keys.h).
struct IncomingMessage {
    IncomingMessage() = default;
    IncomingMessage(std::string from_text, std::string body_text, std::string key_text = {})
        : from(std::move(from_text)), body(std::move(body_text)), key(std::move(key_text)) {}

    std::string from;
    std::string body;
    std::string key;

    friend bool operator==(const IncomingMessage&, const IncomingMessage&) = default;
};

// Called with the stored messages once their transaction has committed and
// the marker is set, before the journal is moved into the database: whoever
// waits for word that they are stored hears it with the least delay, and
// finds the marker when it does; a crash right after the commit leaves the
// shortest window in which stored messages went unreported.
using CommittedMessages = std::function<void(std::span<const SpoolMessage>)>;

// Stores every message in `messages` in the spool of owl `id`, in order and in
// one transaction, with the keys of those that have one: either all are
// stored or none is. Returns them as stored, with their ids and `created_at`.
// After the commit the marker is set, then `committed`, when given, is
// called; an empty span stores nothing and touches nothing.
Result<std::vector<SpoolMessage>> store_incoming_messages(const Layout& layout, std::string_view id,
                                                          std::span<const IncomingMessage> messages,
                                                          const CommittedMessages& committed = {});

// The same through a spool connection the caller keeps open (opened with
// open_spool), so that a stream of batches does not pay for opening and
// setting up the spool each time. The journal is left for the caller to move
// into the database (move_journal_into_database) when it has a moment.
Result<std::vector<SpoolMessage>> store_incoming_messages(SqliteConnection& spool, const Layout& layout,
                                                          std::string_view id,
                                                          std::span<const IncomingMessage> messages,
                                                          const CommittedMessages& committed = {});

}  // namespace qov
