#include "owl/doctor/read_whole_file.h"

#include <array>
#include <fstream>

namespace qov {

std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string content;
    std::array<char, 4096> buffer;
    while (in.read(buffer.data(), buffer.size()) || in.gcount() > 0) {
        content.append(buffer.data(), static_cast<std::size_t>(in.gcount()));
    }
    // A read error (a directory gives one) sets badbit; the end of the file
    // sets only eofbit and failbit.
    if (in.bad()) return std::nullopt;
    return content;
}

}  // namespace qov
