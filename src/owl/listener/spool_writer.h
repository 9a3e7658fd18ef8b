#pragma once

// Stores the listener's batches on a thread of its own. A commit waits for the
// disk, and a listener that waited with it would take in nothing meanwhile;
// with the store apart, the next batch gathers while this one syncs, so each
// sync serves more frames. One store at a time: the next is handed over only
// once the outcome of the last has been taken.
//
// The outcome comes as soon as the transaction has committed and the marker
// is set, so that the acknowledgements go out then.
//
// The writer keeps its spool connection from one batch to the next: opening
// and setting up the spool costs more than storing a small batch, and a
// sender waits for both. The connection is given up after a failed store, so
// the next one starts afresh, and whenever the spool at the perch's path is no
// longer the file it has open (the perch was removed and made again).
//
// Moving the journal into the database waits for the disk as a commit does;
// done after every batch, the next batch would wait for it too. The writer
// does it once no batch has come for a moment (and at the end), or after
// many batches in a row, so that the journal stays short for readers.

#include "common/layout.h"
#include "common/spool_intake.h"
#include "common/sqlite_connection.h"
#include "platform/error.h"
#include "platform/sockets.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace qov {

class SpoolWriter {
public:
    using Outcome = Result<std::vector<SpoolMessage>>;

    // Starts the thread, which stores into `id`'s spool.
    static Result<std::unique_ptr<SpoolWriter>> start(const Layout& layout, std::string id);

    // Lets the store under way end, then ends the thread.
    ~SpoolWriter();
    SpoolWriter(const SpoolWriter&) = delete;
    SpoolWriter& operator=(const SpoolWriter&) = delete;

    // Starts storing `messages` in one transaction. They must stay as they are
    // until the outcome has been taken.
    void store(std::span<const IncomingMessage> messages);

    // Readable from the moment an outcome is ready; for wait_readable.
    const platform::TcpConnection& outcome_signal() const { return signal_reader_; }

    // The outcome of the store handed over, once it has one; nothing yet
    // otherwise.
    std::optional<Outcome> take_outcome();

private:
    SpoolWriter(const Layout& layout, std::string id, platform::TcpConnection signal_reader,
                platform::TcpConnection signal_writer);
    void serve();
    // Waits for the next batch; nothing when the writer is to end. Moves the
    // journal into the database first if no batch comes for a moment.
    std::optional<std::span<const IncomingMessage>> next_batch();
    void move_journal();
    Result<std::vector<SpoolMessage>> store_now(std::span<const IncomingMessage> messages,
                                                const CommittedMessages& committed);
    void tell(Outcome outcome);

    const Layout layout_;
    const std::string id_;
    // The writer thread's alone: its spool, and how many batches it stored
    // since it last moved the journal.
    std::optional<SqliteConnection> spool_;
    int batches_in_journal_ = 0;
    platform::TcpConnection signal_reader_;
    platform::TcpConnection signal_writer_;
    std::mutex mutex_;
    std::condition_variable handed_over_;
    std::optional<std::span<const IncomingMessage>> work_;
    std::optional<Outcome> outcome_;
    bool ending_ = false;
    std::thread thread_;  // last: it starts once everything above exists
};

}  // namespace qov
