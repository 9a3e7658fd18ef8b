#pragma once

// The bridge's own store in the home, `bridge.db`: the outbox of messages
// handed to the bridge and not yet taken by the server, and what the bridge
// has learnt of the other machines' perches. Senders write the outbox while
// the bridge runs; the bridge alone writes the perches.

#include "common/layout.h"
#include "common/sqlite_connection.h"
#include "owl/bridge/remote_address.h"
#include "platform/error.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qov {

struct OutgoingMessage {
    std::int64_t row = 0;
    std::string message_id;  // unique; the server drops a second publish of it
    RemoteAddress to;
    std::string from;
    std::string body;
};

struct RemotePerch {
    std::string id;  // as ID@MACHINE
    std::string machine;
    bool online = false;

    friend bool operator==(const RemotePerch&, const RemotePerch&) = default;
};

class Outbox {
public:
    static Result<Outbox> open(const Layout& layout);
    // For a sender while the bridge runs: the bridge made the tables when it
    // started, so they are not looked at again on every send.
    static Result<Outbox> open_made(const Layout& layout);

    // Stores the message under `message_id` (a new one when empty); once this
    // returns it is kept until the server has it.
    Result<void> add(const RemoteAddress& to, std::string_view from, std::string_view body,
                     std::string_view message_id = {});
    // The oldest waiting messages, at most `most`.
    Result<std::vector<OutgoingMessage>> waiting(int most);
    // Drops the rows in one transaction: one wait for the disk for a batch.
    Result<void> drop(const std::vector<std::int64_t>& rows);

    // Moves the row out of the outbox, with why the server refused it.
    Result<void> set_aside(const OutgoingMessage& message, std::string_view reason);
    Result<std::int64_t> set_aside_count();

    // A value the bridge keeps for its senders; nothing when never set.
    Result<std::optional<std::string>> setting(std::string_view name);
    Result<void> set_setting(std::string_view name, std::string_view value);
    // This home's own name for itself on the server, made on first use.
    Result<std::string> home_identity();

    Result<void> remember_perch(const RemoteAddress& perch);
    Result<void> forget_perch(const RemoteAddress& perch);
    // The perch is online until `until_ms` (milliseconds since the Unix epoch).
    Result<void> mark_online(const RemoteAddress& perch, std::int64_t until_ms);
    Result<bool> knows_perch(const RemoteAddress& perch);
    // Every known perch of another machine, by machine then id, judged online
    // at `now_ms`.
    Result<std::vector<RemotePerch>> perches(std::int64_t now_ms);

private:
    explicit Outbox(SqliteConnection connection) : connection_(std::move(connection)) {}

    SqliteConnection connection_;
};

// The settings the bridge keeps.
inline constexpr std::string_view home_identity_setting = "home_identity";
inline constexpr std::string_view max_payload_setting = "max_payload";
// Where the running bridge takes messages handed over (see hand_over.h).
inline constexpr std::string_view intake_address_setting = "intake_address";

// Milliseconds since the Unix epoch, by the system clock.
std::int64_t unix_milliseconds_now();

}  // namespace qov
