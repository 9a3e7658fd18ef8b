#include "cli/input_limits.h"

namespace qov::cli {

std::optional<std::string> json_depth_problem(std::string_view text) {
    std::size_t depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (const char c : text) {
        if (in_string) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > most_json_depth) {
                return "the JSON nests deeper than " + std::to_string(most_json_depth) + " levels";
            }
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return std::nullopt;
}

LineRead read_bounded_line(std::istream& in, std::string& line) {
    line.clear();
    std::streambuf* buffer = in.rdbuf();
    bool any = false;
    bool too_long = false;
    for (;;) {
        const auto c = buffer->sbumpc();
        if (c == std::char_traits<char>::eof()) {
            in.setstate(std::ios::eofbit);
            if (!any) return LineRead::end;
            break;
        }
        any = true;
        if (c == '\n') break;
        if (too_long) continue;
        if (line.size() == most_input_bytes) {
            too_long = true;
            std::string().swap(line);
            continue;
        }
        line.push_back(std::char_traits<char>::to_char_type(c));
    }
    return too_long ? LineRead::too_long : LineRead::line;
}

}  // namespace qov::cli
