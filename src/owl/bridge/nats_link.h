#pragma once

// What the bridge needs of the messaging server, and nothing more: the rest
// of the system never includes the client library. Built on the NATS C client
// where it is found; elsewhere connecting fails with "not part of this build".

#include "owl/bridge/remote_address.h"
#include "platform/error.h"

#include <chrono>
#include <cstdint>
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

// What the server said to a publish: refused for good (a message it will
// never take, such as one over its size limit) is an error of kind
// invalid_argument; every other failure may pass.
inline bool is_lasting_refusal(const Error& error) { return error.kind() == ErrorKind::invalid_argument; }

// A message between two machines' bridges. The ids travel hex-encoded, so
// every id arrives as itself; a message without a sender carries no sender.
struct Envelope {
    enum class Kind { message, refused };
    Kind kind = Kind::message;
    std::string message_id;
    std::string to;            // the id on the receiving machine
    std::string from;          // the sender's id on its machine; may be empty
    std::string from_machine;  // the machine that sent it
    std::string body;          // for a refusal, the reason
    bool readable = true;      // false when an id arrived in no readable form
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

    // Makes sure the stream and the buckets exist. A cluster still choosing
    // its leader fails this for a while.
    virtual Result<void> prepare() = 0;
    // Makes sure this machine's consumer exists and takes its messages; only
    // once the machine's name is held (claim_machine).
    virtual Result<void> subscribe() = 0;

    // Takes this machine's name on the server for the home `home_identity`:
    // a lease that lives `presence_ttl` unless renewed. A conflict error when
    // a live bridge of another home holds it; renewing a lease another home
    // took meanwhile fails the same way.
    virtual Result<void> claim_machine(const std::string& home_identity) = 0;
    // Gives the name back at once, for a bridge that stops in order.
    virtual void release_machine() = 0;
    // The largest message, headers included, the server takes.
    virtual std::int64_t max_payload() = 0;
    // Whether the connection to the server is up now.
    virtual bool connected() = 0;
    // Ends every call in progress or to come at once: a stopping bridge
    // waits for no server.
    virtual void close() = 0;

    // Publishes to `machine` and returns once the server has stored it. A
    // second publish with the same message id within the server's window is
    // dropped by the server.
    virtual Result<void> publish(const std::string& machine, const Envelope& envelope) = 0;
    // Publishes every message at once and waits for all the server's answers:
    // one round trip for the lot. One result per message, in order; each as
    // publish would give it. Safe to call from two threads.
    struct Outgoing {
        std::string machine;
        Envelope envelope;
    };
    virtual std::vector<Result<void>> publish_all(const std::vector<Outgoing>& messages) = 0;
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
    // How many presence entries with a key that names no valid perch were
    // passed over since the last call.
    virtual int ignored_presence_entries() = 0;
};

// Connects; fails at once on a server that cannot be reached or refuses the
// credentials.
Result<std::unique_ptr<NatsLink>> connect_nats(const LinkSettings& settings);

// Whether this build has a bridge at all.
bool bridge_is_built();

}  // namespace qov
