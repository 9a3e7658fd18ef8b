#pragma once

// One change notification for a directory and every directory directly in
// it (the owlery and its perches): a watcher of the whole home holds one
// handle however many perches there are, and sleeps until something changes.

#include "platform/error.h"
#include "platform/sockets.h"

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qov::platform {

// What changed since the changes were last taken.
struct TreeChanges {
    // The directories inside the watched one in which a file of the watched
    // names changed, or which appeared or went; "" for none of them.
    std::vector<std::string> directories;
    // The platform cannot tell where: every directory counts as changed.
    bool anywhere = false;
};

class DirectoryTreeWatch {
public:
    DirectoryTreeWatch();
    DirectoryTreeWatch(DirectoryTreeWatch&& other) noexcept;
    DirectoryTreeWatch& operator=(DirectoryTreeWatch&& other) noexcept;
    DirectoryTreeWatch(const DirectoryTreeWatch&) = delete;
    DirectoryTreeWatch& operator=(const DirectoryTreeWatch&) = delete;
    ~DirectoryTreeWatch();

    // Starts watching `directory` and the directories in it now. Inside
    // them only changes to files named in `names` count, where the platform
    // tells which file changed; a directory made or removed in `directory`
    // always counts.
    static Result<DirectoryTreeWatch> open(const std::filesystem::path& directory,
                                           const std::vector<std::string>& names);

    // Watches a directory that appeared in the watched one after open (the
    // caller learns of it from take_changes); a no-op where the platform
    // watches the whole tree at once.
    void add(std::string_view name);

    // Turns readable for wait_readable when there are changes to take.
    const TcpConnection& signal() const;

    // The changes so far, without waiting; the signal is quiet again until
    // the next change.
    TreeChanges take_changes();

    struct State;

private:
    explicit DirectoryTreeWatch(std::unique_ptr<State> state);

    std::unique_ptr<State> state_;
};

}  // namespace qov::platform
