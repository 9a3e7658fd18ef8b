#include "owl/bridge/bridge_intake.h"

#include <algorithm>
#include <array>

namespace qov {

Result<BridgeIntake> BridgeIntake::open() {
    auto loopback = platform::parse_socket_address("127.0.0.1:0");
    if (!loopback) return std::unexpected(Error(ErrorKind::io, "cannot name the loopback address"));
    auto listening = platform::listen_tcp(*loopback);
    if (!listening) return std::unexpected(listening.error().with_context("cannot listen for this home's senders"));
    return BridgeIntake(std::move(*listening));
}

std::vector<BridgeIntake::Handed> BridgeIntake::take(std::chrono::milliseconds limit) {
    // A sender whose frame is taken is not watched: one that closes its end
    // while it waits would otherwise wake every wait.
    std::vector<const platform::TcpConnection*> sockets{&listening_.socket};
    std::vector<Sender*> watched;
    for (auto& sender : senders_) {
        if (sender.complete) continue;
        sockets.push_back(&sender.connection);
        watched.push_back(&sender);
    }
    std::vector<bool> readable;
    std::vector<Handed> handed;
    if (!platform::wait_readable(sockets, readable, limit)) return handed;
    for (std::size_t i = 0; i < watched.size(); ++i) {
        if (readable[i + 1]) read_sender(*watched[i], handed);
    }
    std::erase_if(senders_, [](const Sender& sender) { return sender.connection.handle() < 0; });
    if (readable.front()) accept_senders(handed);
    return handed;
}

// A sender's frame is a message the owls of another machine will read and
// may act on: only processes of this home's user hand one over.
void BridgeIntake::accept_senders(std::vector<Handed>& handed) {
    std::vector<platform::TcpConnection> arrivals;
    while (true) {
        auto accepted = platform::accept_tcp(listening_.socket);
        if (!accepted || !accepted->has_value()) break;
        arrivals.push_back(std::move(accepted->value()));
    }
    const auto same_user = platform::peers_are_same_user(arrivals);
    for (std::size_t i = 0; i < arrivals.size(); ++i) {
        if (!same_user[i].value_or(true)) {
            platform::reset_connection(arrivals[i]);
            continue;
        }
        senders_.push_back(Sender{next_id_++, std::move(arrivals[i]), {}, false});
        // Its frame is most often there already.
        read_sender(senders_.back(), handed);
    }
    std::erase_if(senders_, [](const Sender& sender) { return sender.connection.handle() < 0; });
}

// Reads what has arrived; a whole frame is handed on, and a sender that
// closes before it, or sends a malformed one, is dropped.
void BridgeIntake::read_sender(Sender& sender, std::vector<Handed>& handed) {
    std::array<char, 65536> buffer{};
    bool closed = false;
    while (sender.buffer.size() <= hand_over_limit) {
        auto got = platform::read_available(sender.connection, buffer);
        if (!got) {
            closed = got.error().cause() != std::errc::operation_would_block;
            break;
        }
        if (*got == 0) {
            closed = true;
            break;
        }
        sender.buffer.append(buffer.data(), *got);
    }
    auto frame = take_hand_over_frame(sender.buffer);
    if (frame && frame->has_value()) {
        sender.complete = true;
        handed.push_back(Handed{sender.id, std::move(frame->value())});
    } else if (!frame || closed) {
        sender.connection = platform::TcpConnection();
    }
}

void BridgeIntake::answer(std::uint64_t sender, bool published) {
    const auto found =
        std::ranges::find_if(senders_, [sender](const Sender& candidate) { return candidate.id == sender; });
    if (found == senders_.end()) return;
    const auto text = published ? published_answer : not_published_answer;
    // A few bytes into a fresh connection's empty buffer: taken at once, or
    // the sender is gone and keeps the message in its outbox.
    (void)platform::write_available(found->connection, text);
    senders_.erase(found);
}

}  // namespace qov
