#include "owl/bridge/bridge.h"

#include "common/home.h"
#include "common/liveness.h"
#include "common/registry.h"
#include "common/spool_intake.h"
#include "owl/bridge/outbox.h"
#include "owl/bridge/server_url.h"
#include "owl/json_text.h"
#include "owl/list_perch_directories.h"
#include "owl/message_frame.h"
#include "owl/send.h"
#include "platform/files.h"
#include "platform/platform.h"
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
// new message may wait before it is published.
constexpr std::chrono::milliseconds outbox_poll{2};
// After a failure to reach the server, the pause before the next try.
constexpr std::chrono::milliseconds retry_pause{200};

std::string line_of(const Json& value) { return dump_json(value).value_or(std::string()); }

class Bridge {
public:
    Bridge(const Layout& layout, const LinkSettings& settings, const BridgeEvents& events, Outbox outbox,
           Outbox sending, std::unique_ptr<NatsLink> link)
        : layout_(layout),
          settings_(settings),
          events_(events),
          outbox_(std::move(outbox)),
          sending_(std::move(sending)),
          link_(std::move(link)) {}

    void run();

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
    void refuse(const Received& message, const std::string& reason);
    void refresh_presence();
    void learn_presence();
    void send_until_stopped();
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
    // The two threads' lines never run into each other.
    std::mutex output_;
    // This machine's perches the server holds, as far as the watch has told.
    std::set<std::string> published_;
    bool server_away_ = false;                  // to the receiving side
    std::atomic<bool> publish_failing_{false};  // to the sending side
};

void Bridge::run() {
    auto next_presence = Clock::now();
    const auto presence_period = settings_.presence_ttl / 3;
    std::thread sender([this] { send_until_stopped(); });
    while (!platform::stop_requested()) {
        learn_presence();
        if (Clock::now() >= next_presence) {
            refresh_presence();
            next_presence = Clock::now() + presence_period;
        }
        receive(receive_wait);
        if (server_away_) std::this_thread::sleep_for(retry_pause);
    }
    sender.join();
}

// Publishing waits for the server's answer for every message; on a thread of
// its own it neither waits for nor holds up the messages coming in.
void Bridge::send_until_stopped() {
    while (!platform::stop_requested()) {
        if (!send_waiting()) std::this_thread::sleep_for(publish_failing_ ? retry_pause : outbox_poll);
    }
}

// Publishes the oldest outbox rows; true when rows are left for the next
// round. A row is dropped only once the server has it, so a bridge that dies
// between the two publishes it again, and the server drops the copy by its
// message id.
bool Bridge::send_waiting() {
    auto waiting = sending_.waiting(batch);
    if (!waiting) {
        trouble("cannot read the outbox: " + waiting.error().text());
        return false;
    }
    std::vector<std::int64_t> published_rows;
    for (const auto& message : *waiting) {
        const Envelope envelope{Envelope::Kind::message, message.message_id, message.to.id, message.from,
                                settings_.machine,       message.body};
        if (auto published = link_->publish(message.to.machine, envelope); !published) {
            if (!publish_failing_) trouble(published.error().text() + "; the message stays in the outbox");
            publish_failing_ = true;
            break;
        }
        publish_failing_ = false;
        published_rows.push_back(message.row);
    }
    if (auto dropped = sending_.drop(published_rows); !dropped) {
        trouble("cannot drop sent messages from the outbox: " + dropped.error().text());
        return false;
    }
    for (std::size_t i = 0; i < published_rows.size(); ++i) {
        const auto& message = (*waiting)[i];
        forwarded(line_of(Json{{"sent", message.to.text()}, {"from", message.from}}));
    }
    return !publish_failing_ && static_cast<int>(waiting->size()) == batch;
}

void Bridge::receive(std::chrono::milliseconds limit) {
    auto taken = link_->fetch(batch, limit);
    if (!taken) {
        if (!server_away_) trouble(taken.error().text());
        server_away_ = true;
        return;
    }
    server_away_ = false;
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
    const bool here = is_plain_name(envelope.to) && is_valid_utf8(envelope.to) &&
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
    return Deliverable{&message, envelope.to, IncomingMessage{std::move(from), envelope.body}};
}

// A listening owl takes each message over its own road; for one that does
// not, the messages go into its spool in one transaction, one wait for the
// disk for the lot. Each is acknowledged only once it is stored: one not
// stored is handed out again after the server's wait.
void Bridge::deliver(std::span<const Deliverable> messages) {
    const std::string& to = messages.front().to;
    std::size_t stored = 0;
    if (registry_address(layout_, to)) {
        for (const auto& message : messages) {
            auto delivered = deliver_message(layout_, to, message.message.from, message.message.body);
            if (!delivered) {
                trouble("cannot deliver to " + to + ": " + delivered.error().text());
                break;
            }
            ++stored;
        }
    } else {
        std::vector<IncomingMessage> bodies;
        for (const auto& message : messages) bodies.push_back(message.message);
        if (auto kept = store_incoming_messages(layout_, to, bodies); !kept) {
            trouble("cannot deliver to " + to + ": " + kept.error().text());
        } else {
            stored = messages.size();
        }
    }
    for (const auto& message : messages.first(stored)) {
        if (auto acked = link_->acknowledge(*message.received); !acked) {
            trouble(acked.error().text() + "; the message may arrive twice");
        }
        forwarded(line_of(Json{{"received", to}, {"from", message.message.from}}));
    }
}

// Terminated rather than left unacknowledged: the server would otherwise hand
// it out for ever. The sending machine's bridge hears why.
void Bridge::refuse(const Received& message, const std::string& reason) {
    const Envelope& envelope = message.envelope;
    if (is_machine_name(envelope.from_machine)) {
        const Envelope notice{Envelope::Kind::refused,
                              "refused-" + envelope.message_id,
                              envelope.to,
                              envelope.from,
                              settings_.machine,
                              reason};
        if (auto told = link_->publish(envelope.from_machine, notice); !told) {
            trouble("cannot tell " + envelope.from_machine + " of a refusal: " + told.error().text());
            return;
        }
    }
    if (auto ended = link_->terminate(message); !ended) return trouble(ended.error().text());
    forwarded(line_of(Json{{"refused", envelope.to},
                           {"from", RemoteAddress{envelope.from, envelope.from_machine}.text()},
                           {"reason", reason}}));
}

void Bridge::refresh_presence() {
    const auto names = list_perch_names(layout_.owlery());
    if (!names) return;
    std::set<std::string> here;
    for (const auto& name : *names) {
        auto id = platform::exact_path_text(name);
        if (id && is_plain_name(*id)) here.insert(std::move(*id));
    }
    for (const auto& id : here) {
        if (!published_.contains(id)) {
            if (auto put = link_->put_perch(id); !put) return trouble(put.error().text());
            published_.insert(id);
        }
        if (is_perch_online(layout_, id)) {
            if (auto marked = link_->mark_online(id); !marked) return trouble(marked.error().text());
        }
    }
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
    for (const auto& change : link_->presence_changes()) {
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
    // Connected with credentials the server took: what fails after that
    // (a cluster without a leader yet) passes, so the bridge waits it out.
    bool told = false;
    while (true) {
        auto prepared = (*link)->prepare();
        if (prepared) break;
        if (!told) events.trouble(prepared.error().text() + "; trying again");
        told = true;
        if (platform::stop_requested()) return {};
        std::this_thread::sleep_for(retry_pause);
    }
    events.online(line_of(Json{{"machine", settings.machine}, {"server", without_user_info(settings.servers)}}));
    Bridge bridge(layout, settings, events, std::move(*outbox), std::move(*sending), std::move(*link));
    bridge.run();
    return {};
}

}  // namespace qov
