/*
 * Reads a perch's info.json without a JSON parser and tests whether the processes it names still
 * run. read_record searches the raw text for three keys; a missing state makes the whole record
 * absent, while a missing pid only leaves that field empty.
 */
#include "floor.h"

#include <fcntl.h>
#include <unistd.h>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace qov::bench::floor {

namespace {

// The positions must match the values of State, since the code casts in both directions: "live" at
// index 2 becomes State 2 and back.
constexpr std::array<std::string_view, 7> state_names = {"listener", "capsule", "live",   "psyche",
                                                         "spine",    "touch",   "working"};

// The number after `"key":`, when the value is an unsigned integer.
std::optional<std::uint32_t> number_after(std::string_view text, std::string_view key) {
    const auto at = text.find(key);
    if (at == std::string_view::npos) return std::nullopt;
    const char* cursor = text.data() + at + key.size();
    const char* end = text.data() + text.size();
    while (cursor < end && (*cursor == ':' || *cursor == ' ')) ++cursor;
    // A value such as null or a negative number gives nullopt. For "pid": 412 the cursor passes
    // the colon and the space and stops at the 4.
    if (cursor == end || *cursor < '0' || *cursor > '9') return std::nullopt;
    return static_cast<std::uint32_t>(std::strtoul(cursor, nullptr, 10));
}

}  // namespace

const char* state_name(State state) { return state_names[static_cast<std::size_t>(state)].data(); }

// One open, one read, one close; the three values are found by their keys.
std::optional<Record> read_record(const std::string& perch) {
    const std::string path = perch + "/info.json";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    char buffer[4096];
    // One byte of the buffer stays unused, so the keys must lie within the first 4095 bytes to be
    // found.
    const ssize_t size = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    if (size <= 0) return std::nullopt;
    const std::string_view text(buffer, static_cast<std::size_t>(size));

    const auto state_at = text.find("\"state\":\"");
    if (state_at == std::string_view::npos) return std::nullopt;
    // The 9 skips the searched text itself, opening quote of the value included, so rest begins
    // with the state's name. The match allows no space after the colon.
    const std::string_view rest = text.substr(state_at + 9);
    Record record;
    bool named = false;
    for (std::size_t i = 0; i < state_names.size() && !named; ++i) {
        // The closing quote must follow at once, or a longer word that merely begins with a known
        // name would match.
        if (rest.starts_with(state_names[i]) && rest.substr(state_names[i].size()).starts_with('"')) {
            record.state = static_cast<State>(i);
            named = true;
        }
    }
    if (!named) return std::nullopt;
    // The quotes are part of the key: without the leading one, pid would also match inside
    // parent_pid.
    record.pid = number_after(text, "\"pid\"");
    record.parent_pid = number_after(text, "\"parent_pid\"");
    return record;
}

bool is_alive(std::uint32_t pid) {
    // To kill, 0 means the caller's own process group, and a value above 0x7fffffff would turn
    // negative in the cast and address a group as well.
    if (pid == 0 || pid > 0x7fffffffU) return false;
    // Signal 0 delivers nothing and only checks the target. EPERM means the process exists but
    // belongs to someone else.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

}  // namespace qov::bench::floor
