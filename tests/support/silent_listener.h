#pragma once

// A port on 127.0.0.1 where a connect neither succeeds nor is refused: the
// listener's accept queue is kept full and never drained, so the kernel drops
// further connection requests and a client's connect can end only by its own
// time limit. Used to test time limits of probes.

#include <cstdint>
#include <string>

namespace qov::testing {

class SilentListener {
public:
    SilentListener();
    ~SilentListener();
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

private:
    std::intptr_t listening_ = -1;
    std::intptr_t filler_ = -1;  // the one connection that fills the queue
    std::uint16_t port_ = 0;
};

}  // namespace qov::testing
