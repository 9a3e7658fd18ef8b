#include "cli/host_process.h"

#include "platform/environment.h"
#include "platform/process_state.h"
#include "platform/processes.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <string>
#include <string_view>

namespace qov::cli {

namespace {

// Shells a host may run its hook commands through; a host is a program of
// its own (node, codex), never one of these.
constexpr std::array shells{std::string_view("sh"),  std::string_view("bash"),       std::string_view("dash"),
                            std::string_view("zsh"), std::string_view("ksh"),        std::string_view("mksh"),
                            std::string_view("ash"), std::string_view("fish"),       std::string_view("busybox"),
                            std::string_view("cmd"), std::string_view("powershell"), std::string_view("pwsh")};

// Programs that run a command under a bound or a setting (`timeout 30 owl
// hook ...`) and end with it: never the host either.
constexpr std::array wrappers{
    std::string_view("timeout"), std::string_view("nice"),     std::string_view("nohup"),
    std::string_view("stdbuf"),  std::string_view("env"),      std::string_view("setsid"),
    std::string_view("ionice"),  std::string_view("chrt"),     std::string_view("taskset"),
    std::string_view("time"),    std::string_view("flock"),    std::string_view("prlimit"),
    std::string_view("numactl"), std::string_view("unbuffer"), std::string_view("caffeinate")};

// Not the host: a shell or a wrapper, by its program's name (any case, with
// or without ".exe").
bool is_passed_over(std::string name) {
    std::ranges::transform(name, name.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
    if (name.ends_with(".exe")) name.resize(name.size() - 4);
    return std::ranges::find(shells, std::string_view(name)) != shells.end() ||
           std::ranges::find(wrappers, std::string_view(name)) != wrappers.end();
}

std::optional<std::uint32_t> number(std::string_view text) {
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value == 0) return std::nullopt;
    return value;
}

// Shells and wrappers inside each other (`bash -lc 'timeout 30 sh -c ...'`)
// are walked through, a few at most.
constexpr int most_steps = 8;

}  // namespace

std::optional<std::uint32_t> host_process(std::uint32_t caller) {
    if (const auto given = platform::environment_variable("OWL_HOST_PID")) {
        if (auto pid = number(*given)) return pid;
    }
    std::uint32_t pid = caller;
    for (int step = 0; step < most_steps; ++step) {
        // A process that has ended (a zombie not yet reaped) is no host.
        if (pid <= 1 || !platform::process_is_running(pid)) return std::nullopt;
        const auto name = platform::process_program_name(pid);
        if (!name || !is_passed_over(*name)) return pid;
        const auto parent = platform::parent_of_process(pid);
        if (!parent) return pid;
        pid = *parent;
    }
    return pid;
}

}  // namespace qov::cli
