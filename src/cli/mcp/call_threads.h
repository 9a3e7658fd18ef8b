#pragma once

// The tool calls under way, each on a thread of its own, so that a call
// that waits (inbox with wait_seconds, ring) keeps no other request waiting.
// Used from the reading thread alone.

#include <atomic>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <thread>

namespace qov::cli::mcp {

class CallThreads {
public:
    CallThreads() = default;
    CallThreads(const CallThreads&) = delete;
    CallThreads& operator=(const CallThreads&) = delete;
    ~CallThreads() { join_all(); }

    void start(std::function<void()> work);
    // Gives back what the calls that have ended still hold.
    void join_finished();
    void join_all();
    // The calls started and not yet joined (join_finished first for the
    // calls truly under way).
    std::size_t running() const { return running_.size(); }

private:
    struct Running {
        std::shared_ptr<std::atomic<bool>> done;
        std::thread thread;
    };
    std::list<Running> running_;
};

}  // namespace qov::cli::mcp
