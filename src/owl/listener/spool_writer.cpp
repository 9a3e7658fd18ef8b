#include "owl/listener/spool_writer.h"

#include <array>
#include <utility>

namespace qov {

Result<std::unique_ptr<SpoolWriter>> SpoolWriter::start(const Layout& layout, std::string id) {
    auto signal = platform::connected_pair();
    if (!signal) return std::unexpected(std::move(signal.error()));
    return std::unique_ptr<SpoolWriter>(
        new SpoolWriter(layout, std::move(id), std::move(signal->first), std::move(signal->second)));
}

SpoolWriter::SpoolWriter(const Layout& layout, std::string id, platform::TcpConnection signal_reader,
                         platform::TcpConnection signal_writer)
    : layout_(layout),
      id_(std::move(id)),
      signal_reader_(std::move(signal_reader)),
      signal_writer_(std::move(signal_writer)),
      thread_([this] { serve(); }) {}

SpoolWriter::~SpoolWriter() {
    {
        const std::lock_guard lock(mutex_);
        ending_ = true;
    }
    handed_over_.notify_one();
    thread_.join();
}

void SpoolWriter::store(std::span<const IncomingMessage> messages) {
    {
        const std::lock_guard lock(mutex_);
        work_ = messages;
    }
    handed_over_.notify_one();
}

std::optional<SpoolWriter::Outcome> SpoolWriter::take_outcome() {
    std::array<char, 64> drained{};
    for (auto got = platform::read_available(signal_reader_, drained); got && *got > 0;
         got = platform::read_available(signal_reader_, drained)) {}
    const std::lock_guard lock(mutex_);
    return std::exchange(outcome_, std::nullopt);
}

void SpoolWriter::serve() {
    for (;;) {
        std::span<const IncomingMessage> messages;
        {
            std::unique_lock lock(mutex_);
            handed_over_.wait(lock, [this] { return work_.has_value() || ending_; });
            // A batch not yet begun when the listener goes is left to its
            // senders, who hear nothing and store it themselves.
            if (ending_ || !work_) return;
            messages = *work_;
            work_.reset();
        }
        bool told = false;
        auto stored = store_incoming_messages(layout_, id_, messages, [&](std::span<const SpoolMessage> committed) {
            tell(std::vector<SpoolMessage>(committed.begin(), committed.end()));
            told = true;
        });
        if (!told) tell(stored ? Outcome(std::move(*stored)) : Outcome(std::unexpected(std::move(stored.error()))));
    }
}

void SpoolWriter::tell(Outcome outcome) {
    {
        const std::lock_guard lock(mutex_);
        outcome_ = std::move(outcome);
    }
    static constexpr std::array<char, 1> ready{'!'};
    static_cast<void>(platform::write_available(signal_writer_, ready));
}

}  // namespace qov
