#pragma once

// One kind of system call made to fail, for the time an InjectedFault lives,
// the way a full disk (ENOSPC) or a denied permission (EACCES) would make it
// fail. The call is replaced in both tables of system calls the product's
// file writes go through: the platform layer's (write_file, replace_file,
// append_private_file, ensure_directory, create_hard_link) and SQLite's VFS (every spool and registry file). The first
// `healthy_uses` uses still succeed, so that a test can fail every use in turn.
//
// Not thread-safe: only the test's own thread may use the platform layer or
// SQLite while a fault is injected.

#include <string>

namespace qov::testing {

enum class Call {
    Open,           // opening a file (SQLite's "open"; the platform's open)
    Write,          // writing to a file (SQLite's "write", "pwrite", "pwrite64"; the platform's write)
    Sync,           // flushing a file to disk (the platform's fsync; SQLite syncs outside its table)
    Rename,         // replacing a file by another (the platform's rename)
    MakeDirectory,  // making a directory (the platform's mkdir: perches, the owlery, the home)
    Link,           // giving a file a second name (the platform's link: a new spool at its path)
};

std::string to_string(Call call);

class InjectedFault {
public:
    InjectedFault(Call call, int error, int healthy_uses = 0);
    ~InjectedFault();
    InjectedFault(const InjectedFault&) = delete;
    InjectedFault& operator=(const InjectedFault&) = delete;

    // How often the call was made, failed uses included.
    int uses() const;
    // Whether any use failed.
    bool fired() const;
};

}  // namespace qov::testing
