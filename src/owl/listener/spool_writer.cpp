#include "owl/listener/spool_writer.h"

#include "common/set_up_statement.h"
#include "common/spool.h"

#include <array>
#include <chrono>
#include <utility>

namespace qov {

namespace {

// A pause this long between batches is taken as the end of a burst.
constexpr std::chrono::milliseconds quiet_before_moving_journal{5};
// Under a steady stream, the journal is still moved this often.
constexpr int batches_before_moving_journal = 64;

}  // namespace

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
        const auto batch = next_batch();
        if (!batch) break;
        const std::span<const IncomingMessage> messages = *batch;
        bool told = false;
        auto stored = store_now(messages, [&](std::span<const SpoolMessage> committed) {
            tell(std::vector<SpoolMessage>(committed.begin(), committed.end()));
            told = true;
        });
        if (!told) tell(stored ? Outcome(std::move(*stored)) : Outcome(std::unexpected(std::move(stored.error()))));
        if (stored && ++batches_in_journal_ >= batches_before_moving_journal) move_journal();
    }
    move_journal();
}

std::optional<std::span<const IncomingMessage>> SpoolWriter::next_batch() {
    std::unique_lock lock(mutex_);
    const auto ready = [this] { return work_.has_value() || ending_; };
    if (batches_in_journal_ > 0 && !handed_over_.wait_for(lock, quiet_before_moving_journal, ready)) {
        lock.unlock();
        move_journal();
        lock.lock();
    }
    handed_over_.wait(lock, ready);
    // A batch not yet begun when the listener goes is left to its senders,
    // who hear nothing and store it themselves.
    if (ending_ || !work_) return std::nullopt;
    return std::exchange(work_, std::nullopt);
}

void SpoolWriter::move_journal() {
    if (spool_ && batches_in_journal_ > 0) move_journal_into_database(*spool_);
    batches_in_journal_ = 0;
}

Result<std::vector<SpoolMessage>> SpoolWriter::store_now(std::span<const IncomingMessage> messages,
                                                         const CommittedMessages& committed) {
    if (spool_ && database_has_moved(*spool_)) spool_.reset();
    if (!spool_) {
        auto opened = open_spool(layout_, id_);
        if (!opened) return std::unexpected(std::move(opened.error()));
        // The listener answers its senders within a bound, so its wait for
        // the lock has one too.
        opened->wait_no_longer_than_budget();
        spool_ = std::move(*opened);
    }
    auto stored = store_incoming_messages(*spool_, layout_, id_, messages, committed);
    if (!stored) spool_.reset();
    return stored;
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
