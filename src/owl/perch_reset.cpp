#include "owl/perch_reset.h"

#include "owl/stop_files.h"
#include "platform/platform.h"

#include <string>
#include <vector>

namespace qov {

namespace fs = std::filesystem;

bool has_message_extension(const fs::path& name) {
    // Invalid sequences become U+FFFD, which can never spell "msg".
    const std::string text = platform::path_to_utf8(name);
    const auto dot = text.rfind('.');
    if (dot == std::string::npos || dot == 0) return false;
    return text.compare(dot + 1, std::string::npos, "msg") == 0;
}

void reset_perch(const fs::path& perch) {
    for (const char* marker : {"ready", "poison", ".idle-ready", ".has-messages"}) {
        remove_single_file(perch / marker);
    }

    std::error_code error;
    fs::directory_iterator entries(perch / "inbox", error);
    if (error) return;
    // Collected first so that deleting does not disturb the listing.
    std::vector<fs::path> messages;
    for (const fs::directory_iterator end; entries != end; entries.increment(error)) {
        if (has_message_extension(entries->path().filename())) messages.push_back(entries->path());
    }
    for (const fs::path& message : messages) remove_single_file(message);
}

}  // namespace qov
