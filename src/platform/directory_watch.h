#pragma once

// Change notification for one directory. A whole tree (the owlery and its
// perches) is watched through platform/directory_tree_watch.h.

#include "platform/error.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace qov::platform {

// Wakes a waiter when something in one directory changes: a file created,
// written, renamed or removed there. Where the platform has no such
// notification the watch cannot be opened, and the caller polls instead.
class DirectoryWatch {
public:
    DirectoryWatch() = default;
    DirectoryWatch(DirectoryWatch&& other) noexcept;
    DirectoryWatch& operator=(DirectoryWatch&& other) noexcept;
    DirectoryWatch(const DirectoryWatch&) = delete;
    DirectoryWatch& operator=(const DirectoryWatch&) = delete;
    ~DirectoryWatch();

    // Starts watching; changes made from then on are seen by wait(). With
    // `names`, only changes to files of those names (and to the directory
    // itself) count, where the platform tells which file changed.
    static Result<DirectoryWatch> open(const std::filesystem::path& directory, std::vector<std::string> names = {});

    // Blocks until a change not yet reported has happened, or `limit` has
    // passed. True when there was a change. A change may be reported for
    // something the caller does not care about (its own writes among them),
    // so the caller looks again after every wake-up.
    bool wait(std::chrono::milliseconds limit);

private:
    DirectoryWatch(std::intptr_t handle, std::vector<std::string> names) : handle_(handle), names_(std::move(names)) {}
    void close();

    std::intptr_t handle_ = -1;
    std::vector<std::string> names_;
};

}  // namespace qov::platform
