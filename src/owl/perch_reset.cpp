/*
 * Clears a perch in two passes, first the fixed marker files and then the inbox entries picked by
 * has_message_extension, and reports nothing back to the caller.
 */
#include "owl/perch_reset.h"

#include "common/layout.h"
#include "platform/files.h"
#include "platform/path_text.h"

#include <string>
#include <vector>

namespace qov {

namespace fs = std::filesystem;

bool has_message_extension(const fs::path& name) {
    // Invalid sequences become U+FFFD, which can never spell "msg".
    const std::string text = platform::path_to_utf8(name);
    const auto dot = text.rfind('.');
    // A name such as ".msg" has its only dot at index 0 and is therefore kept, while "a.b.msg" is
    // split at its last dot, index 3, and matches.
    if (dot == std::string::npos || dot == 0) return false;
    return text.compare(dot + 1, std::string::npos, "msg") == 0;
}

void reset_perch(const fs::path& perch) {
    for (const fs::path& marker : {Layout::ready_in(perch), Layout::poison_in(perch), Layout::idle_ready_in(perch),
                                   Layout::has_messages_in(perch)}) {
        platform::remove_single_file(marker);
    }

    // Collected first so that deleting does not disturb the listing.
    std::vector<fs::path> messages;
    platform::for_each_directory_entry(Layout::inbox_in(perch), [&](const fs::directory_entry& entry) {
        if (has_message_extension(entry.path().filename())) messages.push_back(entry.path());
    });
    for (const fs::path& message : messages) platform::remove_single_file(message);
}

}  // namespace qov
