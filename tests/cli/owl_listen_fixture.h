#pragma once

// What the `owl listen` tests of both platforms share: a running listener,
// a temporary home, frames and connections.

#include "owl/message_frame.h"
#include "platform/path_text.h"
#include "platform/processes.h"
#include "platform/sockets.h"
#include "support/program_run.h"
#include "support/running_program.h"
#include "support/sqlite_file.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace qov::testing::listen {

inline std::string owl_path() { return platform::path_to_utf8(program_beside_tests("owl")); }

inline ProgramRun owl(std::vector<std::string> arguments, const std::string& input = {}) {
    arguments.insert(arguments.begin(), owl_path());
    return run_program(arguments, input);
}

// A running `owl listen` with these arguments after the command.
class ListeningOwl : public RunningProgram {
public:
    explicit ListeningOwl(std::vector<std::string> arguments) : RunningProgram(with_command(std::move(arguments))) {}

private:
    static std::vector<std::string> with_command(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {owl_path(), "listen"});
        return arguments;
    }
};

inline nlohmann::json parse(const std::string& line) {
    auto json = nlohmann::json::parse(line, nullptr, false);
    EXPECT_FALSE(json.is_discarded()) << line;
    return json;
}

inline platform::TcpConnection connect_to(const std::string& address) {
    using namespace std::chrono_literals;
    auto connection = platform::connect_tcp(*platform::parse_socket_address(address), 2000ms);
    if (!connection) throw std::runtime_error("connect failed: " + connection.error().message());
    return std::move(*connection);
}

// Whether the process ends within the limit. A background listener follows
// its parent within about a second; the limit only tells a listener that
// never ends from a slow end on a busy machine.
inline bool ends_within(std::uint32_t pid, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (platform::process_exists(pid)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

inline std::string framed(const std::string& text) {
    const auto length = frame_length_field(text.size());
    return std::string(length->begin(), length->end()) + text;
}

class OwlListenTest : public ::testing::Test {
protected:
    std::int64_t spooled(const std::string& id) {
        if (!std::filesystem::exists(home.perch(id) / "spool.db")) return 0;
        return SqliteFile(home.perch(id) / "spool.db").integer("SELECT COUNT(*) FROM messages");
    }

    // The listener stores after the sender has gone: wait for it, long enough
    // for a busy machine.
    std::int64_t spooled_soon(const std::string& id, std::int64_t expected) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (spooled(id) < expected && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return spooled(id);
    }

    // Reads a started listener's first line. The limit is generous: only a
    // listener that never comes online should reach it, not a slow start
    // under a sanitizer on a busy machine.
    nlohmann::json start(ListeningOwl& listener) {
        const std::string line = listener.next_line(std::chrono::seconds(15));
        EXPECT_FALSE(line.empty()) << listener.errors(std::chrono::milliseconds(200));
        return parse(line);
    }

    TempHomeInEnvironment home;
    ScopedEnvironment no_owl{"OWL", std::nullopt};
};

}  // namespace qov::testing::listen
