// The messaging server through the NATS C client: one JetStream stream for
// every machine's messages ("owl.<machine>.msg", refusals on
// "owl.<machine>.refused"), a durable pull consumer per machine, and two
// key-value buckets for presence.

#include "owl/bridge/nats_link.h"

#include "common/home.h"
#include "platform/utf8.h"

#include <nats/nats.h>

#include <algorithm>
#include <array>
#include <map>
#include <mutex>
#include <string_view>
#include <utility>

namespace qov {

namespace {

// The bridges meet through these stream, bucket and header names on the server, so changing one
// cuts a bridge off from those still using the old name.
constexpr const char* stream_name = "OWLS";
constexpr const char* perches_bucket = "owl_perches";
constexpr const char* online_bucket = "owl_online";
constexpr const char* machines_bucket = "owl_machines";
constexpr const char* to_header = "Owl-To";
constexpr const char* from_header = "Owl-From";
constexpr const char* machine_header = "Owl-From-Machine";
// JetStream itself reads this header to drop a second publish of the same id. Here it is also read
// back, to match an asynchronous answer to its message and to fill in message_id on arrival.
constexpr const char* id_header = "Nats-Msg-Id";

constexpr std::int64_t nanoseconds_per_millisecond = 1'000'000;
// Long enough to cover a bridge that is killed and started again.
constexpr std::int64_t duplicate_window_ms = std::int64_t{10} * 60 * 1000;
// Bounds a single publish, and also serves as the default wait of the JetStream context for stream
// and consumer calls.
constexpr std::int64_t publish_wait_ms = 5000;
constexpr int reconnect_wait_ms = 250;
constexpr int connect_timeout_ms = 3000;

// Call this right after the failing call and on the same thread, since the client keeps its last
// error text per thread. That text is added only when it says more than the status does, and a
// code of 0 means JetStream gave none. A timeout keeps a kind of its own; other failures become
// io.
Error nats_error(std::string_view what, natsStatus status, jsErrCode code = static_cast<jsErrCode>(0)) {
    std::string text = std::string(what) + ": " + natsStatus_GetText(status);
    natsStatus last = NATS_OK;
    const char* detail = nats_GetLastError(&last);
    if (detail != nullptr && *detail != '\0' && std::string_view(detail) != natsStatus_GetText(status)) {
        text += " (" + std::string(detail) + ")";
    }
    if (code != 0) text += " [JetStream error " + std::to_string(static_cast<int>(code)) + "]";
    const auto kind = status == NATS_TIMEOUT ? ErrorKind::timed_out : ErrorKind::io;
    return Error(kind, std::move(text));
}

std::string hex_of(std::string_view text) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    // The unsigned type matters: a byte of 0x80 or more held in a signed char would shift to a
    // negative index. As an example, 'k' is 0x6b, so it gives digits[6] and digits[11], "6b".
    for (const unsigned char c : text) {
        hex += digits[c >> 4];
        hex += digits[c & 0xF];
    }
    return hex;
}

// Undoes hex_of and takes only what hex_of writes: "6b" gives 6 * 16 + 11 = 107, which is 'k',
// while "6B" and "6" give nothing. An empty input is valid and gives an empty string, so callers
// that need an id must check for that themselves.
std::optional<std::string> from_hex(std::string_view hex) {
    if (hex.size() % 2 != 0) return std::nullopt;
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    std::string text;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = digit(hex[i]);
        const int low = digit(hex[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        text += static_cast<char>(high * 16 + low);
    }
    return text;
}

// Presence keys: the machine, a dot, and the id in hexadecimal, since an id
// may hold characters a key may not.
std::string presence_key(std::string_view machine, std::string_view id) {
    return std::string(machine) + "." + hex_of(id);
}

// Splits at the first dot: "north.6b31" becomes the id "k1" on the machine "north". A key without
// a dot, with an empty id or with a bad hex part gives nothing. The machine name is not checked
// here; presence_changes does that.
std::optional<RemoteAddress> perch_of_key(std::string_view key) {
    const auto dot = key.find('.');
    if (dot == std::string_view::npos) return std::nullopt;
    auto id = from_hex(key.substr(dot + 1));
    if (!id || id->empty()) return std::nullopt;
    return RemoteAddress{std::move(*id), std::string(key.substr(0, dot))};
}

// A missing header and a failed lookup both come back as an empty string. The value is copied, so
// it outlives the message.
std::string header(natsMsg* message, const char* name) {
    const char* value = nullptr;
    if (natsMsgHeader_Get(message, name, &value) != NATS_OK || value == nullptr) return {};
    return value;
}

// An id header: absent stands for an empty id (a message without a sender);
// one that is not hexadecimal makes the envelope unreadable.
std::string hex_header(natsMsg* message, const char* name, bool& readable) {
    // `readable` is only ever lowered, so one flag can be passed through several headers and stays
    // false once one of them was bad.
    auto id = from_hex(header(message, name));
    if (!id) readable = false;
    return id.value_or(std::string());
}

// A header with an empty value would shift the headers after it on the far
// side, so an empty value is left out.
natsStatus set_header(natsMsg* message, const char* name, const std::string& value) {
    return value.empty() ? NATS_OK : natsMsgHeader_Set(message, name, value.c_str());
}

// Refusals the server will repeat for ever for this message.
bool is_lasting(natsStatus status, jsErrCode code) {
    return status == NATS_MAX_PAYLOAD || code == JSStreamMessageExceedsMaximumErr;
}

// One connection with two JetStream contexts on it: js_ for calls that wait for their answer,
// async_js_ for batches whose answers arrive in published on a client thread. The order of use is
// connect, prepare, claim_machine, subscribe, then fetching; publishing needs the stream that
// prepare makes sure of. Presence goes through the buckets and watchers that prepare opens.
class CnatsLink final : public NatsLink {
public:
    explicit CnatsLink(LinkSettings settings) : settings_(std::move(settings)) {}
    // The asynchronous context holds this object's address as its closure, so the link must stay
    // where it was built.
    CnatsLink(const CnatsLink&) = delete;
    CnatsLink& operator=(const CnatsLink&) = delete;

    // Goes from the dependent objects to what they rest on: watchers before their buckets, then
    // the subscription and contexts, then the connection, and its options last. The null checks
    // let a link that failed halfway through connect or prepare be destroyed as well.
    ~CnatsLink() override {
        for (auto* watcher : watchers_) {
            if (watcher != nullptr) kvWatcher_Destroy(watcher);
        }
        if (perches_ != nullptr) kvStore_Destroy(perches_);
        if (online_ != nullptr) kvStore_Destroy(online_);
        if (machines_ != nullptr) kvStore_Destroy(machines_);
        if (subscription_ != nullptr) natsSubscription_Destroy(subscription_);
        if (js_ != nullptr) jsCtx_Destroy(js_);
        if (async_js_ != nullptr) jsCtx_Destroy(async_js_);
        if (connection_ != nullptr) {
            natsConnection_Close(connection_);
            natsConnection_Destroy(connection_);
        }
        if (options_ != nullptr) natsOptions_Destroy(options_);
    }

    Result<void> connect();
    Result<void> prepare() override;
    Result<void> subscribe() override;

    Result<void> publish(const std::string& machine, const Envelope& envelope) override;
    std::vector<Result<void>> publish_all(const std::vector<Outgoing>& messages) override;
    Result<std::vector<Received>> fetch(int most, std::chrono::milliseconds limit) override;
    Result<void> acknowledge(const Received& message) override;
    Result<void> terminate(const Received& message) override;
    Result<void> put_perch(const std::string& id) override;
    Result<void> remove_perch(const std::string& id) override;
    Result<void> mark_online(const std::string& id) override;
    std::vector<PresenceChange> presence_changes() override;
    // Reads the count and resets it in one step, which gives "since the last call". The counter
    // has no lock, so this and presence_changes must not run at the same time on two threads.
    int ignored_presence_entries() override { return std::exchange(ignored_presence_, 0); }
    Result<void> claim_machine(const std::string& home_identity) override;
    void release_machine() override;
    std::int64_t max_payload() override { return natsConnection_GetMaxPayload(connection_); }
    // Closes without destroying: a call still running on another thread keeps a valid pointer and
    // gets an error, and the object itself is freed in the destructor.
    void close() override { natsConnection_Close(connection_); }
    bool connected() override { return natsConnection_Status(connection_) == NATS_CONN_STATUS_CONNECTED; }

private:
    static void published(jsCtx* js, natsMsg* message, jsPubAck* ack, jsPubAckErr* failure, void* closure);
    Result<void> set_options();
    Result<void> make_stream();
    Result<void> buckets();
    Result<kvStore*> make_bucket(const char* name, std::int64_t ttl_ms);

    LinkSettings settings_;
    natsOptions* options_ = nullptr;
    natsConnection* connection_ = nullptr;
    jsCtx* js_ = nullptr;
    jsOptions js_options_{};
    // The asynchronous publishes: one batch at a time, its results by
    // message id, filled in by the client's thread.
    jsCtx* async_js_ = nullptr;
    // Held for a whole batch, because publish_all ends by clearing results_, which would drop the
    // entries of a batch running beside it. Where both locks are needed, this one is taken first;
    // published takes only results_lock_.
    std::mutex batch_;
    std::mutex results_lock_;
    // The pointers lead into the vector local to publish_all, so an entry must be gone before that
    // vector is handed back. Read and change this only under results_lock_.
    std::map<std::string, Result<void>*> results_;
    natsSubscription* subscription_ = nullptr;
    kvStore* perches_ = nullptr;
    kvStore* online_ = nullptr;
    kvStore* machines_ = nullptr;
    // Index 0 watches the perches and index 1 the online marks; buckets and presence_changes both
    // rely on that order.
    std::array<kvWatcher*, 2> watchers_{};
    int ignored_presence_ = 0;
};

Result<void> CnatsLink::set_options() {
    if (auto s = natsOptions_Create(&options_); s != NATS_OK) return std::unexpected(nats_error("cannot set up", s));
    std::vector<std::string> urls;
    // For "a,b" the first round takes "a" and drops two characters, comma included. In the second,
    // find gives npos, which min cuts to the size 1, so "b" is taken and the rest becomes empty.
    // The inner min keeps remove_prefix from going past the end.
    for (std::string_view rest = settings_.servers; !rest.empty();) {
        const auto comma = std::min(rest.find(','), rest.size());
        urls.emplace_back(rest.substr(0, comma));
        rest.remove_prefix(std::min(comma + 1, rest.size()));
    }
    std::vector<const char*> pointers;
    pointers.reserve(urls.size());
    // These pointers lead into the strings of `urls`, which must not change until the options have
    // been set.
    for (const auto& url : urls) pointers.push_back(url.c_str());
    // From here each step runs only if the one before it worked, so the first failure is the one
    // reported at the end.
    natsStatus s = natsOptions_SetServers(options_, pointers.data(), static_cast<int>(pointers.size()));
    if (s == NATS_OK) s = natsOptions_SetName(options_, ("owl bridge " + settings_.machine).c_str());
    if (s == NATS_OK) s = natsOptions_SetTimeout(options_, connect_timeout_ms);
    // A server that goes away is waited for, for as long as the bridge runs:
    // the outbox keeps what it cannot publish meanwhile.
    if (s == NATS_OK) s = natsOptions_SetAllowReconnect(options_, true);
    // A negative count means no limit on the attempts.
    if (s == NATS_OK) s = natsOptions_SetMaxReconnect(options_, -1);
    if (s == NATS_OK) s = natsOptions_SetReconnectWait(options_, reconnect_wait_ms);
    if (s == NATS_OK && !settings_.creds_file.empty()) {
        // The null second file tells the client that the credentials file holds both the user
        // token and the key seed.
        s = natsOptions_SetUserCredentialsFromFiles(options_, settings_.creds_file.c_str(), nullptr);
    }
    if (s == NATS_OK && !settings_.user.empty()) {
        s = natsOptions_SetUserInfo(options_, settings_.user.c_str(), settings_.password.c_str());
    }
    if (s == NATS_OK && !settings_.token.empty()) s = natsOptions_SetToken(options_, settings_.token.c_str());
    // TLS is switched on here only along with a CA file of one's own; without that file this
    // function leaves the client's default in place.
    if (s == NATS_OK && !settings_.tls_ca_file.empty()) {
        s = natsOptions_SetSecure(options_, true);
        if (s == NATS_OK) s = natsOptions_LoadCATrustedCertificates(options_, settings_.tls_ca_file.c_str());
    }
    if (s != NATS_OK) return std::unexpected(nats_error("cannot set the connection's options", s));
    return {};
}

Result<void> CnatsLink::make_stream() {
    jsStreamConfig config;
    jsStreamConfig_Init(&config);
    // The wildcard covers one or more further parts, so both "owl.north.msg" and
    // "owl.north.refused" land in this stream, and a new machine needs no change to it.
    const char* subjects[] = {"owl.>"};
    config.Name = stream_name;
    config.Subjects = subjects;
    config.SubjectsLen = 1;
    config.Storage = js_FileStorage;
    // Each machine's consumer takes only its own subjects, and a message is
    // gone once it is taken.
    config.Retention = js_WorkQueuePolicy;
    config.Replicas = settings_.replicas;
    // The server counts in nanoseconds: 600000 ms times 1000000 is 600000000000, more than 32 bits
    // hold, hence the 64-bit constants.
    config.Duplicates = duplicate_window_ms * nanoseconds_per_millisecond;
    jsStreamInfo* info = nullptr;
    jsErrCode code = static_cast<jsErrCode>(0);
    natsStatus s = js_AddStream(&info, js_, &config, &js_options_, &code);
    if (info != nullptr) jsStreamInfo_Destroy(info);
    if (s == NATS_OK) return {};
    // Made by another machine's bridge, perhaps with settings of its own.
    info = nullptr;
    // Whatever made the creation fail, a stream that can be looked up is good enough, and its
    // settings are taken as they are. If the lookup fails too, the error reported is the one from
    // the creation, which says more.
    if (js_GetStreamInfo(&info, js_, stream_name, &js_options_, nullptr) == NATS_OK) {
        jsStreamInfo_Destroy(info);
        return {};
    }
    return std::unexpected(nats_error("cannot make the message stream", s, code));
}

Result<kvStore*> CnatsLink::make_bucket(const char* name, std::int64_t ttl_ms) {
    kvStore* bucket = nullptr;
    kvConfig config;
    kvConfig_Init(&config);
    config.Bucket = name;
    // One value per key is enough, since readers want only the latest state.
    config.History = 1;
    // A limit of 0 leaves entries without an age limit, as the perches need; the default
    // presence_ttl of 15000 ms becomes 15000000000 ns.
    config.TTL = ttl_ms * nanoseconds_per_millisecond;
    config.StorageType = js_FileStorage;
    config.Replicas = settings_.replicas;
    const natsStatus created = js_CreateKeyValue(&bucket, js_, &config);
    if (created == NATS_OK) return bucket;
    // Made before, by this bridge or another machine's.
    auto failure = nats_error(std::string("cannot make the bucket ") + name, created);
    if (js_KeyValue(&bucket, js_, name) != NATS_OK) return std::unexpected(failure);
    return bucket;
}

Result<void> CnatsLink::connect() {
    // The options come first, as the connection is made from them. After a failure at a later step
    // the objects made so far stay in their members, and the destructor frees them.
    if (auto set = set_options(); !set) return set;
    if (auto s = natsConnection_Connect(&connection_, options_); s != NATS_OK) {
        return std::unexpected(nats_error("cannot connect to " + settings_.servers, s));
    }
    jsOptions_Init(&js_options_);
    js_options_.Wait = publish_wait_ms;
    if (auto s = natsConnection_JetStream(&js_, connection_, &js_options_); s != NATS_OK) {
        return std::unexpected(nats_error("cannot use JetStream", s));
    }
    // A copy of the same options plus the answer handler, so that the handler is attached to this
    // context alone and js_ keeps plain, waiting publishes.
    jsOptions async_options = js_options_;
    async_options.PublishAsync.AckHandler = &CnatsLink::published;
    async_options.PublishAsync.AckHandlerClosure = this;
    if (auto s = natsConnection_JetStream(&async_js_, connection_, &async_options); s != NATS_OK) {
        return std::unexpected(nats_error("cannot use JetStream", s));
    }
    return {};
}

Result<void> CnatsLink::prepare() {
    // Can be called again after a failure: an existing stream is accepted, and buckets and
    // watchers already opened are skipped, so a retry goes on from where the last one stopped.
    if (auto made = make_stream(); !made) return made;
    return buckets();
}

Result<void> CnatsLink::subscribe() {
    // A second call does nothing, which lets a caller repeat it after an earlier success.
    if (subscription_ != nullptr) return {};

    jsSubOptions sub_options;
    jsSubOptions_Init(&sub_options);
    sub_options.Stream = stream_name;
    // Without an explicit acknowledgement the server hands the message out again after ack_wait,
    // so a bridge that dies between fetching and storing loses nothing.
    sub_options.Config.AckPolicy = js_AckExplicit;
    sub_options.Config.AckWait = settings_.ack_wait.count() * nanoseconds_per_millisecond;
    // No limit on the deliveries: a message comes back until it is acknowledged or terminated.
    sub_options.Config.MaxDeliver = -1;
    // Takes in both kinds of subject for this machine, ".msg" and ".refused"; fetch tells them
    // apart by the ending.
    const std::string subject = "owl." + settings_.machine + ".>";
    // The consumer lives on the server under this fixed name, so a restarted bridge picks up where
    // the last one stopped. The name uses a dash because a consumer name may hold no dot.
    const std::string durable = "owl-" + settings_.machine;
    jsErrCode code = static_cast<jsErrCode>(0);
    if (auto s =
            js_PullSubscribe(&subscription_, js_, subject.c_str(), durable.c_str(), &js_options_, &sub_options, &code);
        s != NATS_OK) {
        return std::unexpected(nats_error("cannot take the messages for " + settings_.machine, s, code));
    }
    return {};
}

Result<void> CnatsLink::buckets() {
    if (perches_ == nullptr) {
        auto perches = make_bucket(perches_bucket, 0);
        if (!perches) return std::unexpected(perches.error());
        perches_ = *perches;
    }
    if (online_ == nullptr) {
        auto online = make_bucket(online_bucket, settings_.presence_ttl.count());
        if (!online) return std::unexpected(online.error());
        online_ = *online;
    }
    if (machines_ == nullptr) {
        auto machines = make_bucket(machines_bucket, settings_.presence_ttl.count());
        if (!machines) return std::unexpected(machines.error());
        machines_ = *machines;
    }
    // The watchers come after the buckets they read from. A new watcher first delivers the values
    // already there, so a bridge that has just started learns of perches announced before it.
    for (std::size_t i = 0; i < watchers_.size(); ++i) {
        if (watchers_[i] != nullptr) continue;
        if (auto s = kvStore_WatchAll(&watchers_[i], i == 0 ? perches_ : online_, nullptr); s != NATS_OK) {
            return std::unexpected(nats_error("cannot watch the presence of other machines", s));
        }
    }
    return {};
}

// On failure `*message` may be null or half filled, and the caller destroys it in either case. The
// message id is not set here: it travels in the publish options, from which the client writes its
// header.
natsStatus make_message(natsMsg** message, const std::string& machine, const Envelope& envelope) {
    const std::string subject = "owl." + machine + (envelope.kind == Envelope::Kind::refused ? ".refused" : ".msg");
    natsStatus s =
        natsMsg_Create(message, subject.c_str(), nullptr, envelope.body.data(), static_cast<int>(envelope.body.size()));
    if (s == NATS_OK) s = set_header(*message, to_header, hex_of(envelope.to));
    if (s == NATS_OK) s = set_header(*message, from_header, hex_of(envelope.from));
    if (s == NATS_OK) s = set_header(*message, machine_header, envelope.from_machine);
    return s;
}

// Keeps the text and changes only the kind for a lasting refusal, so that a caller can tell a
// message to give up on from one to try again.
Error publish_error(const std::string& machine, natsStatus s, jsErrCode code) {
    auto failure = nats_error("cannot publish to " + machine, s, code);
    if (is_lasting(s, code)) return Error(ErrorKind::invalid_argument, failure.text());
    return failure;
}

Result<void> CnatsLink::publish(const std::string& machine, const Envelope& envelope) {
    natsMsg* message = nullptr;
    natsStatus s = make_message(&message, machine, envelope);
    jsPubOptions options;
    jsPubOptions_Init(&options);
    options.MsgId = envelope.message_id.c_str();
    options.MaxWait = publish_wait_ms;
    jsPubAck* ack = nullptr;
    jsErrCode code = static_cast<jsErrCode>(0);
    if (s == NATS_OK) s = js_PublishMsg(&ack, js_, message, &options, &code);
    // The content of the answer is not looked at: the server also answers a duplicate with
    // success, so publishing again under the same id counts as published.
    if (ack != nullptr) jsPubAck_Destroy(ack);
    natsMsg_Destroy(message);
    if (s == NATS_OK) return {};
    return std::unexpected(publish_error(machine, s, code));
}

// Called on the client's thread for each message of a batch, stored or not.
void CnatsLink::published(jsCtx*, natsMsg* message, jsPubAck*, jsPubAckErr* failure, void* closure) {
    auto* link = static_cast<CnatsLink*>(closure);
    // Held over both the lookup and the write below, so publish_all cannot return its vector while
    // a result in it is being filled in.
    const std::lock_guard hold(link->results_lock_);
    const auto found = link->results_.find(header(message, id_header));
    // An answer that comes after publish_all stopped waiting has no entry any more, and its result
    // slot may be gone.
    if (found == link->results_.end()) return;
    if (failure != nullptr) {
        const std::string machine(natsMsg_GetSubject(message));
        *found->second = std::unexpected(publish_error(machine, failure->Err, failure->ErrCode));
    } else {
        *found->second = {};
    }
    // Once the entry is gone, a result that has been filled in is not written a second time.
    link->results_.erase(found);
}

std::vector<Result<void>> CnatsLink::publish_all(const std::vector<Outgoing>& messages) {
    // One message alone waits for its answer on this thread: the
    // asynchronous road would add a hand-off between the client's threads.
    if (messages.size() == 1) return {publish(messages.front().machine, messages.front().envelope)};
    const std::lock_guard batch(batch_);
    // Each result starts out as a timeout and is replaced when its answer comes, so a message left
    // unanswered needs no handling of its own. The vector gets its full size here and must not
    // grow, since results_ points into it.
    std::vector<Result<void>> results(
        messages.size(), std::unexpected(Error(ErrorKind::timed_out, "the server did not answer the publish in time")));
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const auto& [machine, envelope] = messages[i];
        natsMsg* message = nullptr;
        natsStatus s = make_message(&message, machine, envelope);
        jsPubOptions options;
        jsPubOptions_Init(&options);
        options.MsgId = envelope.message_id.c_str();
        options.MaxWait = publish_wait_ms;
        {
            const std::lock_guard hold(results_lock_);
            // Entered before the publish: the answer can arrive on the client's thread before
            // js_PublishMsgAsync has even returned.
            results_[envelope.message_id] = &results[i];
        }
        if (s == NATS_OK) s = js_PublishMsgAsync(async_js_, &message, &options);
        // After a successful publish the client owns the message and has set the pointer to null,
        // so this frees only a message that was not sent.
        natsMsg_Destroy(message);
        if (s != NATS_OK) {
            const std::lock_guard hold(results_lock_);
            // A message that never left gets no answer, so its entry is taken out and the error is
            // written here.
            results_.erase(envelope.message_id);
            results[i] = std::unexpected(publish_error(machine, s, static_cast<jsErrCode>(0)));
        }
    }
    jsPubOptions wait;
    jsPubOptions_Init(&wait);
    // 5000 + 1000 = 6000 ms, a second more than each publish's own limit, so that answers arriving
    // close to that limit are still counted. The outcome of the wait is ignored because the
    // results already show which answers came.
    wait.MaxWait = publish_wait_ms + publish_wait_ms / 5;
    (void)js_PublishAsyncComplete(async_js_, &wait);
    // Answers still out are failures; one arriving later finds no entry.
    const std::lock_guard hold(results_lock_);
    results_.clear();
    return results;
}

Result<std::vector<Received>> CnatsLink::fetch(int most, std::chrono::milliseconds limit) {
    natsMsgList list{};
    jsErrCode code = static_cast<jsErrCode>(0);
    const natsStatus s = natsSubscription_Fetch(&list, subscription_, most, limit.count(), &code);
    std::vector<Received> taken;
    // No messages within the limit is the normal idle case, so it gives an empty list and not an
    // error.
    if (s == NATS_TIMEOUT) return taken;
    if (s != NATS_OK) return std::unexpected(nats_error("cannot fetch messages", s, code));
    for (int i = 0; i < list.Count; ++i) {
        natsMsg* message = list.Msgs[i];
        // Takes the message out of the list, so that destroying the list below does not free it;
        // from here on the handle owns it.
        list.Msgs[i] = nullptr;
        const std::string_view subject = natsMsg_GetSubject(message);
        Envelope envelope;
        envelope.kind = subject.ends_with(".refused") ? Envelope::Kind::refused : Envelope::Kind::message;
        envelope.message_id = header(message, id_header);
        envelope.to = hex_header(message, to_header, envelope.readable);
        envelope.from = hex_header(message, from_header, envelope.readable);
        envelope.from_machine = header(message, machine_header);
        // A message without a body may have no data pointer. The length is passed along, so a body
        // holding zero bytes arrives whole.
        if (const char* data = natsMsg_GetData(message); data != nullptr) {
            envelope.body.assign(data, static_cast<std::size_t>(natsMsg_GetDataLength(message)));
        }
        // The original message is kept because acknowledge and terminate need it to answer the
        // server. The custom deleter frees it with the last copy of the Received.
        taken.push_back({std::move(envelope), std::shared_ptr<void>(message, [](void* held) {
                             natsMsg_Destroy(static_cast<natsMsg*>(held));
                         })});
    }
    natsMsgList_Destroy(&list);
    return taken;
}

Result<void> CnatsLink::acknowledge(const Received& message) {
    // Not waited for: an acknowledgement the server never gets hands the
    // message out again, and the receiving bridge finds it stored.
    if (auto s = natsMsg_Ack(static_cast<natsMsg*>(message.handle.get()), &js_options_); s != NATS_OK) {
        return std::unexpected(nats_error("cannot acknowledge a message", s));
    }
    return {};
}

Result<void> CnatsLink::terminate(const Received& message) {
    if (auto s = natsMsg_Term(static_cast<natsMsg*>(message.handle.get()), &js_options_); s != NATS_OK) {
        return std::unexpected(nats_error("cannot refuse a message", s));
    }
    return {};
}

Result<void> CnatsLink::put_perch(const std::string& id) {
    const auto key = presence_key(settings_.machine, id);
    // The id is also stored as the value, but presence_changes takes it from the key alone.
    if (auto s = kvStore_PutString(nullptr, perches_, key.c_str(), id.c_str()); s != NATS_OK) {
        return std::unexpected(nats_error("cannot publish the perch " + id, s));
    }
    return {};
}

Result<void> CnatsLink::remove_perch(const std::string& id) {
    const auto key = presence_key(settings_.machine, id);
    // A delete leaves a marker under the key, which the watchers of other machines receive and
    // report as perch_removed.
    if (auto s = kvStore_Delete(perches_, key.c_str()); s != NATS_OK) {
        return std::unexpected(nats_error("cannot withdraw the perch " + id, s));
    }
    return {};
}

Result<void> CnatsLink::mark_online(const std::string& id) {
    const auto key = presence_key(settings_.machine, id);
    // Each put starts the entry's age again; unless it is repeated within the bucket's age limit,
    // 15000 ms by default, the mark disappears by itself.
    if (auto s = kvStore_PutString(nullptr, online_, key.c_str(), id.c_str()); s != NATS_OK) {
        return std::unexpected(nats_error("cannot mark " + id + " online", s));
    }
    return {};
}

std::vector<PresenceChange> CnatsLink::presence_changes() {
    std::vector<PresenceChange> changes;
    // The perches are drained before the online marks, so within one call the perch changes stand
    // ahead of the online ones.
    for (std::size_t i = 0; i < watchers_.size(); ++i) {
        while (true) {
            kvEntry* entry = nullptr;
            // The watcher hands over what it already holds; it is never
            // waited on, so one millisecond is the shortest limit it takes.
            if (kvWatcher_Next(&entry, watchers_[i], 1) != NATS_OK) break;
            if (entry == nullptr) continue;  // the end of the values there were at the start
            // The key belongs to the entry, so the perch is copied out of it, and the operation
            // read, before the entry is destroyed.
            const auto perch = perch_of_key(kvEntry_Key(entry));
            const auto operation = kvEntry_Operation(entry);
            kvEntry_Destroy(entry);
            // The keys come from other machines, so both parts are checked before they go further.
            // The test for a missing perch must stand first, since the others look inside it.
            if (!perch || !is_machine_name(perch->machine) || !is_valid_utf8(perch->id) || !is_owl_id(perch->id)) {
                ++ignored_presence_;
                continue;
            }
            PresenceChange change{PresenceChange::Kind::online, *perch};
            if (i == 0) {
                change.kind =
                    operation == kvOp_Put ? PresenceChange::Kind::perch_added : PresenceChange::Kind::perch_removed;
            } else if (operation != kvOp_Put) {
                // A deleted online mark is passed over without being counted: PresenceChange has
                // no kind for going offline.
                continue;
            }
            changes.push_back(std::move(change));
        }
    }
    return changes;
}

// The lease names the home that holds it; the bucket's age limit ends it
// with a bridge that stops renewing. Created only where absent and updated
// only at the revision read, so of two homes starting at once one alone has
// it.
Result<void> CnatsLink::claim_machine(const std::string& home_identity) {
    const std::string& key = settings_.machine;
    // Gives the holder together with the revision it was read at. A failed read looks the same as
    // a free name, which does no harm: the create below fails if the key exists after all.
    const auto holder = [&]() -> std::optional<std::pair<std::string, std::uint64_t>> {
        kvEntry* entry = nullptr;
        if (kvStore_Get(&entry, machines_, key.c_str()) != NATS_OK) return std::nullopt;
        std::pair<std::string, std::uint64_t> held{kvEntry_ValueString(entry), kvEntry_Revision(entry)};
        kvEntry_Destroy(entry);
        return held;
    };
    const Error held_by_other(ErrorKind::conflict,
                              "the machine name " + key +
                                  " is held by a running bridge of another home on this server: give this home a "
                                  "name of its own with --name");
    const auto held = holder();
    if (held && held->first != home_identity) return std::unexpected(held_by_other);
    const natsStatus s =
        held ? kvStore_UpdateString(nullptr, machines_, key.c_str(), home_identity.c_str(), held->second)
             : kvStore_CreateString(nullptr, machines_, key.c_str(), home_identity.c_str());
    if (s == NATS_OK) return {};
    // Taken by another home between the look and the write.
    if (const auto now = holder(); now && now->first != home_identity) return std::unexpected(held_by_other);
    return std::unexpected(nats_error("cannot hold the machine name " + key, s));
}

void CnatsLink::release_machine() {
    // The bucket is null until prepare has opened it. A failed purge can be ignored, as the lease
    // then runs out by its age.
    if (machines_ != nullptr) (void)kvStore_Purge(machines_, settings_.machine.c_str(), nullptr);
}

}  // namespace

Result<std::unique_ptr<NatsLink>> connect_nats(const LinkSettings& settings) {
    auto link = std::make_unique<CnatsLink>(settings);
    // When connecting fails, the link is destroyed on the way out and frees what it had set up;
    // the caller gets only the error.
    if (auto connected = link->connect(); !connected) return std::unexpected(connected.error());
    return std::unique_ptr<NatsLink>(std::move(link));
}

bool bridge_is_built() { return true; }

}  // namespace qov
