#include "owl/doctor/store_id.h"

#include "platform/platform.h"

#include <type_traits>

namespace qov {

namespace fs = std::filesystem;

namespace {

// A template, so that only the branch for this platform's path characters is
// compiled.
template <typename Path>
std::optional<std::string> exact_component(const Path& directory_name) {
    if constexpr (std::is_same_v<typename Path::value_type, char>) {
        return directory_name.native();
    } else {
        std::string text = platform::path_to_utf8(directory_name);
        if (platform::path_from_utf8(text) != directory_name) return std::nullopt;
        return text;
    }
}

}  // namespace

std::optional<std::string> store_id(const fs::path& directory_name) { return exact_component(directory_name); }

}  // namespace qov
