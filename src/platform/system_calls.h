#pragma once

// The operating-system calls behind write_file and replace_file, the appends of
// append_private_file, the making, linking, renaming and removing of files and
// directories (and, on POSIX, the signal of terminate_process), gathered in one
// table per process. It starts out holding the real calls and
// production code never changes it; a test replaces an entry to make that call fail the way a full disk or a denied
// permission would, which it could not provoke otherwise (the tests run as root, where permissions deny nothing).
// SQLite's own file calls have a table of the same kind in its VFS (sqlite3_vfs::xSetSystemCall), so the spool and
// registry writes are reached there.
//
// Whoever replaces an entry restores it before other threads use the
// platform layer again; the table itself takes no lock.

#include <cstddef>

#ifndef _WIN32
#include <sys/types.h>
#endif

namespace qov::platform {

#ifdef _WIN32
// The Windows calls with their types spelled out (HANDLE is void*, DWORD
// unsigned long, BOOL int), so that this header needs no <windows.h>.
// The security attributes are a SECURITY_ATTRIBUTES*, or null for the
// directory's own.
struct SystemCalls {
    void* (*create_file)(const wchar_t* name, unsigned long access, unsigned long share, void* security_attributes,
                         unsigned long disposition, unsigned long attributes);
    int (*set_end_of_file)(void* file);
    int (*write_file)(void* file, const void* buffer, unsigned long size, unsigned long* written);
    int (*flush_file_buffers)(void* file);
    int (*close_handle)(void* handle);
    int (*move_file_ex)(const wchar_t* from, const wchar_t* to, unsigned long flags);
    int (*delete_file)(const wchar_t* name);
    int (*create_directory)(const wchar_t* name, void* security_attributes);
    int (*create_hard_link)(const wchar_t* link, const wchar_t* existing);
};
#else
struct SystemCalls {
    int (*open)(const char* path, int flags, mode_t mode);
    ssize_t (*write)(int file, const void* buffer, std::size_t size);
    int (*fsync)(int file);
    int (*close)(int file);
    int (*rename)(const char* from, const char* to);
    int (*unlink)(const char* path);
    // A test records the pids stop would signal instead of signalling them:
    // some (pid 1) cannot be watched from inside a container otherwise.
    int (*kill)(pid_t pid, int signal);
    int (*mkdir)(const char* path, mode_t mode);
    int (*link)(const char* existing, const char* link);
};
#endif

// The process's table.
SystemCalls& system_calls();

// The real calls, for restoring an entry.
const SystemCalls& real_system_calls();

}  // namespace qov::platform
