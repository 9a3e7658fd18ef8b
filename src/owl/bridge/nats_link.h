#pragma once

// What the bridge needs of the messaging server, and nothing more: the rest
// of the system never includes the client library. Built on the NATS C client
// where it is found; elsewhere connecting fails with "not part of this build".

#include "owl/bridge/remote_address.h"
#include "platform/error.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qov {

struct LinkSettings {
    std::string servers;  // one URL, or several separated by commas
    std::string machine;
    std::string creds_file;
    std::string user;
    std::string password;
    std::string token;
    std::string tls_ca_file;
    int replicas = 1;
    // How long an online mark lives without being refreshed.
    std::chrono::milliseconds presence_ttl{15000};
    // How long the server waits for an acknowledgement before it hands a
    // message out again.
    std::chrono::milliseconds ack_wait{10000};
};

// A message between two machines' bridges.
struct Envelope {
    enum class Kind { message, refused };
    Kind kind = Kind::message;
    std::string message_id;
    std::string to;            // the id on the receiving machine
    std::string from;          // the sender's id on its machine; may be empty
    std::string from_machine;  // the machine that sent it
    std::string body;          // for a refusal, the reason
};

// A message taken from the server, to be settled once.
struct Received {
    Envelope envelope;
    std::shared_ptr<void> handle;  // the client's own message
};

struct PresenceChange {
    enum class Kind { perch_added, perch_removed, online };
    Kind kind = Kind::perch_added;
    RemoteAddress perch;
};

class NatsLink {
public:
    virtual ~NatsLink() = default;

    // Makes sure the stream, this machine's consumer and the presence buckets
    // exist. A cluster still choosing its leader fails this for a while.
    virtual Result<void> prepare() = 0;

    // Publishes to `machine` and returns once the server has stored it. A
    // second publish with the same message id within the server's window is
    // dropped by the server.
    virtual Result<void> publish(const std::string& machine, const Envelope& envelope) = 0;
    // Up to `most` messages for this machine, waiting up to `limit` for them.
    virtual Result<std::vector<Received>> fetch(int most, std::chrono::milliseconds limit) = 0;
    // Done with: the server forgets it.
    virtual Result<void> acknowledge(const Received& message) = 0;
    // Never to be handed out again, though not done with.
    virtual Result<void> terminate(const Received& message) = 0;

    virtual Result<void> put_perch(const std::string& id) = 0;
    virtual Result<void> remove_perch(const std::string& id) = 0;
    virtual Result<void> mark_online(const std::string& id) = 0;
    // What changed in the presence of every machine since the last call.
    virtual std::vector<PresenceChange> presence_changes() = 0;
};

// Connects; fails at once on a server that cannot be reached or refuses the
// credentials.
Result<std::unique_ptr<NatsLink>> connect_nats(const LinkSettings& settings);

// Whether this build has a bridge at all.
bool bridge_is_built();

}  // namespace qov
