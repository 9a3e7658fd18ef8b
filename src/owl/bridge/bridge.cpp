#include "owl/bridge/bridge.h"

#include "common/home.h"
#include "common/liveness.h"
#include "common/message_keys.h"
#include "common/registry.h"
#include "common/set_up_statement.h"
#include "common/spool.h"
#include "common/spool_intake.h"
#include "owl/bridge/bridge_intake.h"
#include "owl/bridge/outbox.h"
#include "owl/bridge/server_url.h"
#include "owl/delivery.h"
#include "owl/json_text.h"
#include "owl/list_perch_directories.h"
#include "owl/message_frame.h"
#include "platform/exclusive_lock.h"
#include "platform/files.h"
#include "platform/path_text.h"
#include "platform/stop_requests.h"
#include "platform/utf8.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <thread>

namespace qov {

namespace {

using Clock = std::chrono::steady_clock;

// Messages taken in one round, either way.
constexpr int batch = 64;
// How long a round waits for incoming messages; it bounds how late a stop
// request and the presence of other machines are noticed. Each round asks the
// server once, so a short wait would keep an idle bridge talking.
constexpr std::chrono::milliseconds receive_wait{250};
// How often an empty outbox is looked at again: a local read, and the delay a
// row may wait before it is published. Senders hand their messages to the
// running bridge directly; the outbox holds those it could not publish at
// once, so its rows wait for a server that comes back, not for this poll.
constexpr std::chrono::milliseconds outbox_poll{50};
// After a failure to reach the server, the pause before the next try.
constexpr std::chrono::milliseconds retry_pause{200};
// How long a stopping bridge lets its calls to the server finish in order
// (the last acknowledgements, giving its machine name back) before it cuts
// them short: a server that is gone would otherwise hold the stop for the
// client's own waits.
constexpr std::chrono::milliseconds stop_grace{400};
constexpr std::chrono::milliseconds stop_poll{20};

std::string line_of(const Json& value) { return dump_json(value).value_or(std::string()); }

class Bridge {
public:
    Bridge(const Layout& layout, const LinkSettings& settings, const BridgeEvents& events, Outbox outbox,
           Outbox sending, std::unique_ptr<NatsLink> link, BridgeIntake intake)
        : layout_(layout),
          settings_(settings),
          events_(events),
          outbox_(std::move(outbox)),
          sending_(std::move(sending)),
          link_(std::move(link)),
          intake_(std::move(intake)) {}

    // The error is this machine's name taken by another home meanwhile.
    Result<void> run(const std::string& home_identity);

private:
    bool send_waiting();
    void receive(std::chrono::milliseconds limit);
    // A message taken from the server, checked and ready to be stored.
    struct Deliverable {
        const Received* received;
        std::string to;
        IncomingMessage message;
    };
    std::optional<Deliverable> accept(const Received& message);
    void deliver(std::span<const Deliverable> messages);
    void deliver_to_listener(std::span<const Deliverable> messages);
    void move_journals();
    static bool already_stored(SqliteConnection& spool, const std::string& key);
    void acknowledge(const Deliverable& message, bool duplicate);
    void refuse(const Received& message, const std::string& reason);
    void refresh_presence(bool renew);
    void learn_presence();
    void close_when_stopping(const std::atomic<bool>& finished);
    bool set_aside(const OutgoingMessage& message, const Error& refusal);
    std::optional<std::string> sender_problem(const Envelope& envelope) const;
    void send_until_stopped();
    void take_handed_until_stopped();
    void publish_handed(std::vector<BridgeIntake::Handed>& handed);
    void trouble(const std::string& text) {
        const std::lock_guard hold(output_);
        events_.trouble(text);
    }
    void forwarded(const std::string& line) {
        const std::lock_guard hold(output_);
        events_.forwarded(line);
    }

    const Layout& layout_;
    const LinkSettings& settings_;
    const BridgeEvents& events_;
    Outbox outbox_;   // presence, on the main thread
    Outbox sending_;  // the outbox rows, on the sending thread
    std::unique_ptr<NatsLink> link_;
    BridgeIntake intake_;  // on a thread of its own
    // The threads' lines never run into each other.
    std::mutex output_;
    // This machine's perches the server holds, as far as the watch has told.
    std::set<std::string> published_;
    // The spools stored into since their journals were last moved.
    std::set<std::string> unmoved_journals_;
    // Those of them marked online, as of the last look.
    std::set<std::string> online_;
    bool server_away_ = false;                  // to the receiving side
    std::atomic<bool> publish_failing_{false};  // to the sending side
};

Result<void> Bridge::run(const std::string& home_identity) {
    auto next_presence = Clock::now();
    const auto presence_period = settings_.presence_ttl / 3;
    std::atomic<bool> finished{false};
    std::thread closer([this, &finished] { close_when_stopping(finished); });
    std::thread sender([this] { send_until_stopped(); });
    std::thread intake([this] { take_handed_until_stopped(); });
    Result<void> outcome;
    while (!platform::stop_requested()) {
        learn_presence();
        // With the server away every call would wait out the client's limit.
        const bool up = link_->connected();
        const bool renew = up && Clock::now() >= next_presence;
        if (renew) {
            // A lease lost to another home while the server was away leaves
            // this bridge nothing to take for it.
            if (auto claimed = link_->claim_machine(home_identity);
                !claimed && claimed.error().kind() == ErrorKind::conflict) {
                outcome = std::unexpected(claimed.error());
                platform::request_stop();
                break;
            }
            next_presence = Clock::now() + presence_period;
        }
        if (up) refresh_presence(renew);
        receive(receive_wait);
        if (server_away_) std::this_thread::sleep_for(retry_pause);
    }
    sender.join();
    intake.join();
    if (outcome) link_->release_machine();
    finished = true;
    closer.join();
    return outcome;
}

void Bridge::close_when_stopping(const std::atomic<bool>& finished) {
    while (!finished && !platform::stop_requested()) std::this_thread::sleep_for(stop_poll);
    const auto deadline = Clock::now() + stop_grace;
    while (!finished && Clock::now() < deadline) std::this_thread::sleep_for(stop_poll);
    if (!finished) link_->close();
}

// Publishing waits for the server's answer for every message; on a thread of
// its own it neither waits for nor holds up the messages coming in.
void Bridge::send_until_stopped() {
    while (!platform::stop_requested()) {
        if (!send_waiting()) std::this_thread::sleep_for(publish_failing_ ? retry_pause : outbox_poll);
    }
}

// Publishes the oldest outbox rows, all at once; true when rows are left for
// the next round. A row is dropped only once the server has it, so a bridge
// that dies between the two publishes it again, and the server drops the
// copy by its message id. A row the server refuses for good is set aside, so
// that the rows after it still flow.
bool Bridge::send_waiting() {
    auto waiting = sending_.waiting(batch);
    if (!waiting) {
        trouble("cannot read the outbox: " + waiting.error().text());
        return false;
    }
    if (waiting->empty()) return false;
    if (!link_->connected()) {
        publish_failing_ = true;
        return false;
    }
    std::vector<NatsLink::Outgoing> outgoing;
    for (const auto& message : *waiting) {
        outgoing.push_back({message.to.machine, Envelope{Envelope::Kind::message, message.message_id, message.to.id,
                                                         message.from, settings_.machine, message.body}});
    }
    const auto results = link_->publish_all(outgoing);
    std::vector<const OutgoingMessage*> published;
    std::optional<Error> failure;
    for (std::size_t i = 0; i < results.size(); ++i) {
        const auto& message = (*waiting)[i];
        if (results[i]) {
            published.push_back(&message);
        } else if (is_lasting_refusal(results[i].error())) {
            if (!set_aside(message, results[i].error())) return false;
        } else if (!failure) {
            failure = results[i].error();
        }
    }
    if (failure && !publish_failing_) trouble(failure->text() + "; the message stays in the outbox");
    publish_failing_ = failure.has_value();
    std::vector<std::int64_t> rows;
    rows.reserve(published.size());
    for (const auto* message : published) rows.push_back(message->row);
    if (auto dropped = sending_.drop(rows); !dropped) {
        trouble("cannot drop sent messages from the outbox: " + dropped.error().text());
        return false;
    }
    for (const auto* message : published) {
        forwarded(line_of(Json{{"sent", message->to.text()}, {"from", message->from}}));
    }
    return !publish_failing_ && static_cast<int>(waiting->size()) == batch;
}

void Bridge::take_handed_until_stopped() {
    while (!platform::stop_requested()) {
        auto handed = intake_.take(receive_wait);
        if (!handed.empty()) publish_handed(handed);
    }
}

// The messages senders handed over while the last lot was published go out
// together. A sender hears "published" only once the server has its message;
// with the server away it hears at once that it must keep the message itself.
// The messages are moved out of `handed`.
void Bridge::publish_handed(std::vector<BridgeIntake::Handed>& handed) {
    std::vector<NatsLink::Outgoing> outgoing;
    std::vector<std::uint64_t> senders;
    for (auto& [sender, message] : handed) {
        if (!link_->connected() || !is_machine_name(message.to.machine) || !is_valid_message_key(message.message_id)) {
            intake_.answer(sender, false);
            continue;
        }
        senders.push_back(sender);
        outgoing.push_back({message.to.machine,
                            Envelope{Envelope::Kind::message, std::move(message.message_id), std::move(message.to.id),
                                     std::move(message.from), settings_.machine, std::move(message.body)}});
    }
    if (outgoing.empty()) return;
    const auto results = link_->publish_all(outgoing);
    for (std::size_t i = 0; i < results.size(); ++i) {
        intake_.answer(senders[i], results[i].has_value());
        if (!results[i]) continue;
        const auto& envelope = outgoing[i].envelope;
        forwarded(
            line_of(Json{{"sent", RemoteAddress{envelope.to, outgoing[i].machine}.text()}, {"from", envelope.from}}));
    }
}

bool Bridge::set_aside(const OutgoingMessage& message, const Error& refusal) {
    if (auto kept = sending_.set_aside(message, refusal.text()); !kept) {
        trouble("cannot set aside a message the server refused: " + kept.error().text());
        return false;
    }
    const auto count = sending_.set_aside_count();
    forwarded(line_of(Json{{"set_aside", message.to.text()},
                           {"from", message.from},
                           {"reason", refusal.text()},
                           {"set_aside_count", count.value_or(0)}}));
    return true;
}

void Bridge::receive(std::chrono::milliseconds limit) {
    auto taken = link_->fetch(batch, limit);
    if (!taken) {
        if (!server_away_) trouble(taken.error().text());
        server_away_ = true;
        return;
    }
    server_away_ = false;
    if (taken->empty()) move_journals();
    std::vector<Deliverable> deliverable;
    for (const auto& message : *taken) {
        if (auto accepted = accept(message)) deliverable.push_back(std::move(*accepted));
    }
    // Consecutive messages for one owl go together, in their order.
    for (std::size_t first = 0; first < deliverable.size();) {
        std::size_t end = first + 1;
        while (end < deliverable.size() && deliverable[end].to == deliverable[first].to) ++end;
        deliver(std::span(deliverable).subspan(first, end - first));
        first = end;
    }
}

std::optional<Bridge::Deliverable> Bridge::accept(const Received& message) {
    const Envelope& envelope = message.envelope;
    if (envelope.kind == Envelope::Kind::refused) {
        forwarded(line_of(Json{{"refused", RemoteAddress{envelope.to, envelope.from_machine}.text()},
                               {"from", envelope.from},
                               {"reason", envelope.body}}));
        if (auto acked = link_->acknowledge(message); !acked) trouble(acked.error().text());
        return std::nullopt;
    }
    if (auto problem = sender_problem(envelope)) {
        refuse(message, *problem);
        return std::nullopt;
    }
    // Only an id a perch could have here: never one of the owlery's own
    // files, which exist and would take the message nowhere.
    const bool here = is_owl_id(envelope.to) && is_valid_utf8(envelope.to) &&
                      (is_perch_online(layout_, envelope.to) || platform::path_exists(layout_.perch(envelope.to)));
    if (!here) {
        refuse(message, "no perch " + envelope.to + " on " + settings_.machine);
        return std::nullopt;
    }
    // The sender carries its machine, so no remote owl can pass for one of
    // this home, and a reply to it goes back across.
    std::string from =
        envelope.from.empty() ? std::string() : RemoteAddress{envelope.from, envelope.from_machine}.text();
    if (auto refused = check_frame_parts(from, envelope.body); !refused) {
        refuse(message, refused.error().text());
        return std::nullopt;
    }
    return Deliverable{&message, envelope.to, IncomingMessage{std::move(from), envelope.body, envelope.message_id}};
}

// What makes the envelope's origin unusable, if anything: a reply must be
// able to go back to its sender, and no message may pass for one of this
// home's own.
std::optional<std::string> Bridge::sender_problem(const Envelope& envelope) const {
    if (!envelope.readable) return "the envelope's ids are not readable";
    if (!is_valid_message_key(envelope.message_id)) return "the message has no usable id";
    if (!is_machine_name(envelope.from_machine)) return "the sending machine is not named";
    if (envelope.from_machine == settings_.machine) return "the message claims to come from this machine";
    if (!envelope.from.empty() && !(is_owl_id(envelope.from) && is_valid_utf8(envelope.from))) {
        return "the sender is not an owl id";
    }
    return std::nullopt;
}

// A listening owl takes each message over its own road; for one that does
// not, the messages go into its spool in one transaction, one wait for the
// disk for the lot. Each is stored with its message id as its key, in the
// same commit, and acknowledged only once stored: one not stored is handed
// out again after the server's wait, and one handed out again after it was
// stored (its acknowledgement lost to a restart) is found by its key and
// acknowledged without being stored twice.
void Bridge::deliver(std::span<const Deliverable> messages) {
    const std::string& to = messages.front().to;
    if (registry_address(layout_, to)) return deliver_to_listener(messages);
    auto spool = open_spool(layout_, to);
    if (!spool) return trouble("cannot deliver to " + to + ": " + spool.error().text());
    std::vector<const Deliverable*> fresh;
    std::vector<IncomingMessage> bodies;
    for (const auto& message : messages) {
        if (already_stored(*spool, message.message.key)) {
            acknowledge(message, true);
            continue;
        }
        fresh.push_back(&message);
        bodies.push_back(message.message);
    }
    if (fresh.empty()) return;
    if (auto kept = store_incoming_messages(*spool, layout_, to, bodies); !kept) {
        return trouble("cannot deliver to " + to + ": " + kept.error().text());
    }
    for (const auto* message : fresh) acknowledge(*message, false);
    unmoved_journals_.insert(to);
}

// Moving a spool's journal into its database waits for the disk again; it is
// done once the messages stop coming, not after every batch.
void Bridge::move_journals() {
    for (const auto& id : unmoved_journals_) {
        if (auto spool = open_spool(layout_, id)) move_journal_into_database(*spool);
    }
    unmoved_journals_.clear();
}

void Bridge::deliver_to_listener(std::span<const Deliverable> messages) {
    const std::string& to = messages.front().to;
    for (const auto& message : messages) {
        auto spool = open_existing_spool(layout_, to);
        if (spool && spool->has_value() && already_stored(spool->value(), message.message.key)) {
            acknowledge(message, true);
            continue;
        }
        auto delivered = deliver_message(layout_, to, message.message.from, message.message.body, message.message.key);
        if (!delivered) return trouble("cannot deliver to " + to + ": " + delivered.error().text());
        acknowledge(message, false);
    }
}

bool Bridge::already_stored(SqliteConnection& spool, const std::string& key) {
    const auto now = unix_seconds(std::chrono::system_clock::now());
    if (!now) return false;
    const auto found = find_message_key(spool, key, *now - message_key_retention.count());
    return found && found->has_value();
}

void Bridge::acknowledge(const Deliverable& message, bool duplicate) {
    if (auto acked = link_->acknowledge(*message.received); !acked) {
        trouble(acked.error().text() + "; the message may be handed out again, and is stored once");
    }
    Json line{{"received", message.to}, {"from", message.message.from}};
    if (duplicate) line["already_stored"] = true;
    forwarded(line_of(line));
}

// Terminated rather than left unacknowledged: the server would otherwise hand
// it out for ever. The sending machine's bridge hears why, when there is one
// to tell.
void Bridge::refuse(const Received& message, const std::string& reason) {
    const Envelope& envelope = message.envelope;
    if (is_machine_name(envelope.from_machine) && envelope.from_machine != settings_.machine &&
        is_valid_message_key(envelope.message_id)) {
        const Envelope notice{Envelope::Kind::refused,
                              "refused-" + envelope.message_id,
                              envelope.to,
                              envelope.from,
                              settings_.machine,
                              reason};
        if (auto told = link_->publish(envelope.from_machine, notice); !told) {
            trouble("cannot tell " + envelope.from_machine + " of a refusal: " + told.error().text());
        }
    }
    if (auto ended = link_->terminate(message); !ended) return trouble(ended.error().text());
    forwarded(line_of(Json{{"refused", envelope.to},
                           {"from", RemoteAddress{envelope.from, envelope.from_machine}.text()},
                           {"reason", reason}}));
}

// Run every round: a perch made or removed here is told to the other
// machines at once, and so is an owl that comes online; every online mark
// is renewed when `renew`.
void Bridge::refresh_presence(bool renew) {
    const auto names = list_perch_names(layout_.owlery());
    if (!names) return;
    std::set<std::string> here;
    for (const auto& name : *names) {
        auto id = platform::exact_path_text(name);
        if (id && is_owl_id(*id) && is_valid_utf8(*id)) here.insert(std::move(*id));
    }
    std::set<std::string> online;
    for (const auto& id : here) {
        if (!published_.contains(id)) {
            if (auto put = link_->put_perch(id); !put) return trouble(put.error().text());
            published_.insert(id);
        }
        if (!is_perch_online(layout_, id)) continue;
        if (renew || !online_.contains(id)) {
            if (auto marked = link_->mark_online(id); !marked) return trouble(marked.error().text());
        }
        online.insert(id);
    }
    online_ = std::move(online);
    for (auto it = published_.begin(); it != published_.end();) {
        if (here.contains(*it)) {
            ++it;
            continue;
        }
        if (auto removed = link_->remove_perch(*it); !removed) return trouble(removed.error().text());
        it = published_.erase(it);
    }
}

void Bridge::learn_presence() {
    const auto changes = link_->presence_changes();
    if (const int ignored = link_->ignored_presence_entries(); ignored > 0) {
        trouble("ignored " + std::to_string(ignored) + " presence entries that name no valid perch");
    }
    for (const auto& change : changes) {
        if (change.perch.machine == settings_.machine) {
            if (change.kind == PresenceChange::Kind::perch_added) published_.insert(change.perch.id);
            if (change.kind == PresenceChange::Kind::perch_removed) published_.erase(change.perch.id);
            continue;
        }
        Result<void> noted;
        switch (change.kind) {
            case PresenceChange::Kind::perch_added: noted = outbox_.remember_perch(change.perch); break;
            case PresenceChange::Kind::perch_removed: noted = outbox_.forget_perch(change.perch); break;
            case PresenceChange::Kind::online:
                noted = outbox_.mark_online(change.perch, unix_milliseconds_now() + settings_.presence_ttl.count());
                break;
        }
        if (!noted) trouble("cannot note the presence of " + change.perch.text() + ": " + noted.error().text());
    }
}

}  // namespace

namespace {

// The machine name is taken, and the server's payload limit recorded for the
// senders, before the bridge takes any message. Connected with credentials
// the server took: what fails after that (a cluster without a leader yet)
// passes, so the bridge waits it out; the name held by another home does
// not. Nothing when a stop request came first.
Result<std::optional<std::string>> prepare_link(NatsLink& link, Outbox& outbox, const BridgeEvents& events) {
    auto identity = outbox.home_identity();
    if (!identity) return std::unexpected(identity.error().with_context("cannot read the bridge's outbox"));
    bool told = false;
    while (true) {
        auto prepared = link.prepare();
        if (prepared) prepared = link.claim_machine(*identity);
        if (!prepared && prepared.error().kind() == ErrorKind::conflict) return std::unexpected(prepared.error());
        if (prepared) prepared = link.subscribe();
        if (prepared) break;
        if (!told) events.trouble(prepared.error().text() + "; trying again");
        told = true;
        if (platform::stop_requested()) return std::optional<std::string>();
        std::this_thread::sleep_for(retry_pause);
    }
    if (auto kept = outbox.set_setting(max_payload_setting, std::to_string(link.max_payload())); !kept) {
        return std::unexpected(kept.error().with_context("cannot write the bridge's outbox"));
    }
    return std::optional<std::string>(std::move(*identity));
}

}  // namespace

Result<void> run_bridge(const Layout& layout, const LinkSettings& settings, const BridgeEvents& events) {
    if (!is_machine_name(settings.machine)) {
        return std::unexpected(Error(ErrorKind::invalid_argument,
                                     "\"" + settings.machine + "\" is not a machine name (letters, digits, - and _)"));
    }
    auto lock = platform::try_lock_exclusively(layout.bridge_lock());
    if (!lock) {
        return std::unexpected(
            lock.error().with_context("cannot lock " + platform::path_to_utf8(layout.bridge_lock())));
    }
    if (!*lock) {
        return std::unexpected(Error(ErrorKind::conflict, "a bridge runs on this home already"));
    }
    auto outbox = Outbox::open(layout);
    if (!outbox) return std::unexpected(outbox.error());
    auto sending = Outbox::open(layout);
    if (!sending) return std::unexpected(sending.error());
    auto link = connect_nats(settings);
    if (!link) return std::unexpected(link.error());
    auto identity = prepare_link(**link, *outbox, events);
    if (!identity) return std::unexpected(identity.error());
    if (!*identity) return {};
    if (auto set_aside = outbox->set_aside_count(); set_aside && *set_aside > 0) {
        events.trouble(std::to_string(*set_aside) + " messages the server refused are set aside in " +
                       platform::path_to_utf8(layout.bridge_outbox()));
    }
    auto intake = BridgeIntake::open();
    if (!intake) return std::unexpected(intake.error());
    if (auto kept = outbox->set_setting(intake_address_setting, intake->address()); !kept) {
        return std::unexpected(kept.error().with_context("cannot write the bridge's outbox"));
    }
    events.online(line_of(Json{{"machine", settings.machine}, {"server", without_user_info(settings.servers)}}));
    Bridge bridge(layout, settings, events, std::move(*outbox), std::move(*sending), std::move(*link),
                  std::move(*intake));
    return bridge.run(identity->value());
}

}  // namespace qov
