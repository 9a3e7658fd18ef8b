/*
 * Makes a chosen kind of system call fail on demand by swapping function pointers in SQLite's
 * default VFS and in the platform layer's table. The constructor records the fault, saves SQLite's
 * entries and installs the replacements; the destructor puts both tables back. Each replacement
 * first asks fails(), which counts the use and sets errno, and then either returns -1 or forwards
 * to the real call. The fault and the saved pointers are function-local statics shared by all
 * replacements, so the counts cover SQLite and the platform layer together.
 */
#include "injected_fault.h"

#include "platform/system_calls.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <stdexcept>

namespace qov::testing {

namespace {

// The fault in force. Replacement calls are plain functions, so what they
// need lives here; one fault at a time.
struct Fault {
    Call call = Call::Open;
    int error = 0;
    // Matching uses that still go through before the failures begin; 0 fails the first one.
    int healthy_uses = 0;
    int uses = 0;
    bool active = false;
};

Fault& fault() {
    static Fault current;
    return current;
}

// Counts one use of `call`; true when this use is to fail (errno is set).
bool fails(Call call) {
    // Calls of another kind return before the count, so they neither fail nor use up a healthy
    // use. With healthy_uses = 2, the first two matching uses see 0 and 1 and pass; the third sees
    // 2 and fails, as does every later one, since the count keeps growing.
    Fault& current = fault();
    if (!current.active || current.call != call) return false;
    if (current.uses++ < current.healthy_uses) return false;
    errno = current.error;
    return true;
}

sqlite3_vfs* vfs() { return sqlite3_vfs_find(nullptr); }

// SQLite's own entries, taken when the fault is injected.
struct SqliteCalls {
    // Held as SQLite's generic function pointer type; each must be cast back to its real signature
    // before it is called.
    sqlite3_syscall_ptr open = nullptr;
    sqlite3_syscall_ptr write = nullptr;
    sqlite3_syscall_ptr pwrite = nullptr;
    sqlite3_syscall_ptr pwrite64 = nullptr;
};

SqliteCalls& sqlite_calls() {
    static SqliteCalls calls;
    return calls;
}

int sqlite_open(const char* path, int flags, int mode) {
    if (fails(Call::Open)) return -1;
    return reinterpret_cast<int (*)(const char*, int, int)>(sqlite_calls().open)(path, flags, mode);
}

ssize_t sqlite_write(int file, const void* buffer, size_t size) {
    if (fails(Call::Write)) return -1;
    return reinterpret_cast<ssize_t (*)(int, const void*, size_t)>(sqlite_calls().write)(file, buffer, size);
}

ssize_t sqlite_pwrite(int file, const void* buffer, size_t size, off_t offset) {
    if (fails(Call::Write)) return -1;
    return reinterpret_cast<ssize_t (*)(int, const void*, size_t, off_t)>(sqlite_calls().pwrite)(file, buffer, size,
                                                                                                 offset);
}

// Counts as the same Write as sqlite_write and sqlite_pwrite, but forwards to its own saved entry.
ssize_t sqlite_pwrite64(int file, const void* buffer, size_t size, off_t offset) {
    if (fails(Call::Write)) return -1;
    return reinterpret_cast<ssize_t (*)(int, const void*, size_t, off_t)>(sqlite_calls().pwrite64)(file, buffer, size,
                                                                                                   offset);
}

int platform_open(const char* path, int flags, mode_t mode) {
    if (fails(Call::Open)) return -1;
    // Goes to the real table: system_calls() holds this very function while a fault is injected,
    // so calling through it would recurse without end.
    return platform::real_system_calls().open(path, flags, mode);
}

ssize_t platform_write(int file, const void* buffer, std::size_t size) {
    if (fails(Call::Write)) return -1;
    return platform::real_system_calls().write(file, buffer, size);
}

int platform_fsync(int file) {
    if (fails(Call::Sync)) return -1;
    return platform::real_system_calls().fsync(file);
}

int platform_rename(const char* from, const char* to) {
    if (fails(Call::Rename)) return -1;
    return platform::real_system_calls().rename(from, to);
}

int platform_mkdir(const char* path, mode_t mode) {
    if (fails(Call::MakeDirectory)) return -1;
    return platform::real_system_calls().mkdir(path, mode);
}

int platform_link(const char* existing, const char* link) {
    if (fails(Call::Link)) return -1;
    return platform::real_system_calls().link(existing, link);
}

void replace_sqlite_call(const char* name, sqlite3_syscall_ptr& saved, sqlite3_syscall_ptr replacement) {
    // The old entry must be read before it is replaced, because the replacement forwards to it.
    saved = vfs()->xGetSystemCall(vfs(), name);
    if (saved == nullptr) return;  // not used by this build of SQLite
    if (vfs()->xSetSystemCall(vfs(), name, replacement) != SQLITE_OK) {
        throw std::runtime_error(std::string("cannot replace SQLite's ") + name);
    }
}

}  // namespace

std::string to_string(Call call) {
    switch (call) {
        case Call::Open: return "open";
        case Call::Write: return "write";
        case Call::Sync: return "sync";
        case Call::Rename: return "rename";
        case Call::MakeDirectory: return "mkdir";
        case Call::Link: return "link";
    }
    // Reached only by a value that is not one of the enumerators.
    return "?";
}

InjectedFault::InjectedFault(Call call, int error, int healthy_uses) {
    // Starts the count at zero for each new fault. A second InjectedFault made while one lives
    // would save the replacements as SQLite's own entries, and they would then call themselves.
    fault() = Fault{call, error, healthy_uses, 0, true};
    SqliteCalls& saved = sqlite_calls();
    replace_sqlite_call("open", saved.open, reinterpret_cast<sqlite3_syscall_ptr>(sqlite_open));
    replace_sqlite_call("write", saved.write, reinterpret_cast<sqlite3_syscall_ptr>(sqlite_write));
    replace_sqlite_call("pwrite", saved.pwrite, reinterpret_cast<sqlite3_syscall_ptr>(sqlite_pwrite));
    replace_sqlite_call("pwrite64", saved.pwrite64, reinterpret_cast<sqlite3_syscall_ptr>(sqlite_pwrite64));

    platform::SystemCalls& calls = platform::system_calls();
    calls.open = platform_open;
    calls.write = platform_write;
    calls.fsync = platform_fsync;
    calls.rename = platform_rename;
    calls.mkdir = platform_mkdir;
    calls.link = platform_link;
}

InjectedFault::~InjectedFault() {
    fault().active = false;
    platform::system_calls() = platform::real_system_calls();
    // A null pointer restores SQLite's default for every call it replaced.
    vfs()->xSetSystemCall(vfs(), nullptr, nullptr);
}

int InjectedFault::uses() const { return fault().uses; }

// A use fails only once the healthy ones are spent: with healthy_uses = 2, two uses give false and
// a third gives true.
bool InjectedFault::fired() const { return fault().uses > fault().healthy_uses; }

}  // namespace qov::testing
