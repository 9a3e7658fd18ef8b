#pragma once

// The file helpers every layer above uses, so that each of them exists once:
// whole-file reads and writes, atomic replacement, directory listings and
// creation, best-effort removals, and the temporary name of this process and
// thread. Failures are Error values of kind io with the system's error as the
// cause; the best-effort removals report nothing, as their callers ignore it.

#include "platform/error.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace qov::platform {

// True when asking for the path's status (links followed) succeeds.
bool path_exists(const std::filesystem::path& path);

// What changes when a file is written: its size and its last modification
// time. Two equal stamps of one path say the file was most likely not written
// in between.
struct FileStamp {
    std::uintmax_t size = 0;
    std::filesystem::file_time_type modified{};

    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// The stamp of the file at `path` (links followed); nothing when it cannot be
// asked for (no such file among them).
std::optional<FileStamp> file_stamp(const std::filesystem::path& path);

// Creates the directory with its parents when nothing exists at the path. A
// directory made by a racing creator counts as success.
Result<void> ensure_directory(const std::filesystem::path& path);

// The whole content of a regular file; nothing for anything else (a missing
// file, a directory, a FIFO, which is never waited on) and on a read error.
// The type is checked on the open file, so no second lookup of the path is
// needed and the answer holds for the file actually read.
std::optional<std::string> read_regular_file(const std::filesystem::path& path);

// Writes the whole file, creating or truncating it.
Result<void> write_file(const std::filesystem::path& path, std::string_view content);

// Replaces the file's content so that a reader (or a crash) sees either the old
// or the new content, never a mixture: a temporary file in the same directory,
// flushed, then renamed over the target. The temporary is always a new file:
// whatever is found at its (predictable) name, a planted link included, is
// removed as a name rather than written through.
Result<void> replace_file(const std::filesystem::path& path, std::string_view content);

// `stem` + "." + this process's id + "." + this thread's number: a name no
// other process or thread builds at the same moment, for a file that must not
// be written into, renamed or deleted by a racing twin.
std::string temporary_name(std::string_view stem);

// Hands each entry of a directory to `visit`, in the order the platform lists
// them and with the type the listing reported, one at a time: a directory of
// many entries is never held in memory as a whole. False when the listing
// cannot be opened; an error part-way through ends the walk with the entries
// visited so far.
bool for_each_directory_entry(const std::filesystem::path& directory,
                              const std::function<void(const std::filesystem::directory_entry&)>& visit);

// Writes a file of the tool's own into a directory others can write to (a
// perch, the owlery): created when missing, emptied and written when present.
// Never writes through what another process may have planted at the name: a
// link (a reparse point on Windows), a FIFO or device (never waited on), or a
// file with other names (a hard link shares its content with a file
// elsewhere). Such an entry is removed, as a name, and a new file made in its
// place; a directory at the name is a failure. Goes through the system-call
// table like write_file.
Result<void> write_own_file(const std::filesystem::path& path, std::string_view content);

// True when the entry is a directory, links followed; a failed status query
// counts as not a directory. The type from the listing is used where it is
// known, so only links and entries of unknown type cost a query.
bool is_directory_entry(const std::filesystem::directory_entry& entry);

// Deletes the file (or the link itself) at `path`; a directory is left alone.
// Best effort: tried once, its failure ignored. Through the system-call table.
void remove_single_file(const std::filesystem::path& path);

// Gives the file or directory at `from` the name `to`, in one step, on the same
// file system; `to` must not name a directory. Through the system-call table.
Result<void> rename_path(const std::filesystem::path& from, const std::filesystem::path& to);

// Makes one directory that only this user may enter (0700 on POSIX, whatever
// the umask). The parent must exist. An existing entry is the error
// std::errc::file_exists. Through the system-call table.
Result<void> create_private_directory(const std::filesystem::path& path);

// Gives the file at `existing` the second name `link`, in one step: a hard
// link, never a symbolic one. An existing entry at `link` is the error
// std::errc::file_exists; a file system that makes no hard links fails with
// the system's cause (operation_not_permitted, operation_not_supported).
// Through the system-call table.
Result<void> create_hard_link(const std::filesystem::path& existing, const std::filesystem::path& link);

// A stream of bytes into the file, created or emptied: a report written as it
// goes (the test runner's log). A file that cannot be opened gives a stream
// already failed, so that the caller's one check of the stream covers both.
std::unique_ptr<std::ostream> open_output_file(const std::filesystem::path& path);

// Deletes `path` with everything below it. A link is removed as a link: what it
// points to is never entered. Best effort.
void remove_tree(const std::filesystem::path& path);

}  // namespace qov::platform
