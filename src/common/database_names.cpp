#include "common/database_names.h"

#include "platform/file_status.h"
#include "platform/files.h"

namespace qov {

namespace fs = std::filesystem;

fs::path database_name_to_open(const fs::path& file) {
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        fs::path name = file;
        name += suffix;
        if (platform::is_link(name)) platform::remove_single_file(name);
    }
    const auto directory = platform::canonical_path(file.parent_path());
    if (!directory) return file;
    return *directory / file.filename();
}

}  // namespace qov
