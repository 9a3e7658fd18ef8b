#pragma once

// The parts of an operation that each system's file (platform_posix.cpp,
// platform_windows.cpp) does its own way, for the portable files that wrap
// them once: the error's text, the moves of a handle. Used inside the
// platform layer only.

#include "platform/sockets.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <system_error>

namespace qov::platform {

// Closes a socket of a TcpConnection.
void close_socket(std::intptr_t handle);

// Closes any other handle the portable interface carries as an integer: a
// file descriptor on POSIX, a HANDLE on Windows.
void close_system_handle(std::intptr_t handle);

// The writes of write_all_with_progress_limit; the system's cause of a
// failure, or std::errc::timed_out.
std::error_code send_with_progress_limit(TcpConnection& connection, std::span<const char> bytes,
                                         std::chrono::milliseconds progress_limit);

// The write of write_own_file; the system's cause of a failure, or
// std::errc::file_exists when a planted entry could not be replaced.
std::error_code write_own_file_in_place(const std::filesystem::path& path, std::string_view content);

}  // namespace qov::platform
