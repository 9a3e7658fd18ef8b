#pragma once

// A lock on a file that one process at a time can hold, and that the system
// gives up when the process ends, however it ends.

#include "platform/error.h"

#include <cstdint>
#include <filesystem>
#include <optional>

namespace qov::platform {

// Kept while the value lives.
class ExclusiveLock {
public:
    ExclusiveLock() = default;
    explicit ExclusiveLock(std::intptr_t handle) : handle_(handle) {}
    ExclusiveLock(ExclusiveLock&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }
    ExclusiveLock& operator=(ExclusiveLock&& other) noexcept;
    ExclusiveLock(const ExclusiveLock&) = delete;
    ExclusiveLock& operator=(const ExclusiveLock&) = delete;
    ~ExclusiveLock();

private:
    std::intptr_t handle_ = -1;
};

// Takes the lock on `file` (created, readable by this user alone, when
// missing; a link at its name is never followed) without waiting: nothing
// when another process holds it.
Result<std::optional<ExclusiveLock>> try_lock_exclusively(const std::filesystem::path& file);

// Whether another process holds the lock of try_lock_exclusively on `file`
// now. A missing file is not held.
bool is_locked_exclusively(const std::filesystem::path& file);

}  // namespace qov::platform
