#include "common/database_names.h"

#include "platform/files.h"

#include <system_error>

namespace qov {

namespace fs = std::filesystem;

fs::path database_name_to_open(const fs::path& file) {
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        fs::path name = file;
        name += suffix;
        std::error_code error;
        if (fs::is_symlink(fs::symlink_status(name, error))) platform::remove_single_file(name);
    }
    std::error_code error;
    const fs::path directory = fs::canonical(file.parent_path(), error);
    if (error) return file;
    return directory / file.filename();
}

}  // namespace qov
