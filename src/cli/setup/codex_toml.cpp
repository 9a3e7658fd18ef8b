/*
 * Adds owl's part to a Codex config text and takes it out again, working on strings without
 * touching the disk. toml11 parses the text to answer what it holds, while the edit itself is made
 * on a list of lines, so the parsed value is never written back. Adding inserts a line or appends
 * blocks, then parses the result to see that it says what was meant. Removing flags lines in a
 * Removal and joins the rest, using the mark at a line's end and the table's content to tell owl's
 * part from the user's.
 */
#include "cli/setup/codex_toml.h"

#include "platform/path_text.h"

#include <toml.hpp>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <sstream>

namespace qov::cli {

namespace {

namespace fs = std::filesystem;

// A parse failure cut down to what toml_error prints.
struct TomlFault {
    std::size_t line = 0;
    std::string detail;
};

// toml11 reports a fault by exception; it stops here. Its first line reads
// "[error] toml::parse_array: DETAIL", and the rest draws the lines around it,
// which the file and line said first make unneeded.
std::expected<toml::value, TomlFault> parse_toml(const fs::path& file, const std::string& text) {
    std::istringstream in(text);
    try {
        return toml::parse(in, platform::path_to_utf8(file));
    } catch (const toml::exception& error) {
        std::string detail = error.what();
        detail = detail.substr(0, detail.find('\n'));
        // Without a ": " the whole first line is kept as the detail.
        if (const auto colon = detail.find(": "); colon != std::string::npos) detail = detail.substr(colon + 2);
        return std::unexpected(TomlFault{error.location().line(), detail});
    } catch (const std::exception& error) {
        return std::unexpected(TomlFault{1, error.what()});
    }
}

// Follows the keys down from the root and gives null as soon as one is missing or its parent is no
// table. The result may be a plain value, as for {"features", "hooks"}, and points into `root`, so
// it is valid only while that lives.
const toml::value* table_at(const toml::value& root, const std::vector<std::string>& keys) {
    const toml::value* value = &root;
    for (const auto& key : keys) {
        if (!value->is_table() || !value->contains(key)) return nullptr;
        value = &value->as_table().at(key);
    }
    return value;
}

// The value as JSON (keys in their natural order), to compare with owl's.
nlohmann::json as_json(const toml::value& value) {
    if (value.is_string()) return value.as_string().str;
    if (value.is_boolean()) return value.as_boolean();
    if (value.is_integer()) return value.as_integer();
    if (value.is_floating()) return value.as_floating();
    // Stays null for the types not handled here, such as dates, so a table holding one does not
    // compare equal to an entry without nulls.
    nlohmann::json result;
    if (value.is_array()) {
        result = nlohmann::json::array();
        for (const auto& element : value.as_array()) result.push_back(as_json(element));
    } else if (value.is_table()) {
        result = nlohmann::json::object();
        for (const auto& [key, element] : value.as_table()) result[key] = as_json(element);
    }
    return result;
}

// A key with other characters is quoted: a.b becomes "a.b", which unquoted would mean key b inside
// table a.
std::string toml_key(const std::string& key) {
    const bool bare = !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
    return bare ? key : Json(key).dump();
}

// JSON's strings, numbers and booleans are written the same way in TOML.
std::string toml_value(const Json& value) {
    // Recursive: ["a", 1] gives ["a", 1], and {"A": "x"} gives the inline table { A = "x" }, which
    // keeps any nested value on one line.
    std::string text;
    if (value.is_array()) {
        for (const auto& element : value) text += (text.empty() ? "" : ", ") + toml_value(element);
        return "[" + text + "]";
    }
    if (value.is_object()) {
        for (const auto& [key, element] : value.items()) {
            text += (text.empty() ? "" : ", ") + toml_key(key) + " = " + toml_value(element);
        }
        return text.empty() ? "{}" : "{ " + text + " }";
    }
    return value.dump();
}

// A final line feed opens no extra line: "a\nb\n" and "a\nb" both give a and b, so the caller has
// to remember which it was for join_lines. A carriage return stays at the end of its line, which
// keeps CRLF files unchanged.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find('\n', start);
        lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

// The inverse of split_lines when `final_line_feed` tells whether the text ended with one.
std::string join_lines(const std::vector<std::string>& lines, bool final_line_feed) {
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        text += lines[i];
        if (i + 1 < lines.size() || final_line_feed) text += '\n';
    }
    return text;
}

// The carriage return counts as space, so that the line tests also work on CRLF files.
std::string trimmed(std::string_view line) {
    const auto first = line.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    const auto last = line.find_last_not_of(" \t\r");
    return std::string(line.substr(first, last - first + 1));
}

// The table a header line opens ("mcp_servers.owl" for "[ mcp_servers.owl ]
// # note"), "[]" for an array-of-tables header, nothing for any other line.
std::optional<std::string> header_name(std::string_view line) {
    const std::string text = trimmed(line);
    if (text.empty() || text[0] != '[') return std::nullopt;
    const bool array = text.starts_with("[[");
    const auto close = text.find(array ? "]]" : "]");
    if (close == std::string::npos) return std::nullopt;
    const std::string rest = trimmed(std::string_view(text).substr(close + (array ? 2 : 1)));
    // Text after the bracket other than a comment rules a header out: the row "[1, 2]," of a
    // multi-line array leaves "," and is refused.
    if (!rest.empty() && rest[0] != '#') return std::nullopt;
    // One fixed name for every array of tables: it ends the table before it but matches none that
    // owl looks for.
    if (array) return "[]";
    std::string name;
    for (const char c : text.substr(1, close - 1)) {
        // Blanks are dropped but quotes are kept, so ["features"] does not match the name
        // features.
        if (c != ' ' && c != '\t') name += c;
    }
    return name;
}

bool is_comment_or_blank(std::string_view line) {
    const std::string text = trimmed(line);
    return text.empty() || text[0] == '#';
}

// The mark has to be the very end of the line; with anything typed after it, the line no longer
// counts as marked.
bool ends_with_mark(std::string_view line) { return line.ends_with(owl_mark); }

}  // namespace

namespace {

Error toml_error(const fs::path& file, const TomlFault& fault) {
    return Error(ErrorKind::invalid_argument, platform::path_to_utf8(file) + ", line " + std::to_string(fault.line) +
                                                  ": not valid TOML: " + fault.detail);
}

// An edit whose result does not read back as meant (a table the user made
// inline or with dotted keys, which a header cannot extend) is not written.
Error unsafe_edit(const fs::path& file) {
    return Error(ErrorKind::invalid_argument,
                 platform::path_to_utf8(file) +
                     ": its tables are laid out in a way owl setup cannot extend line by line; add owl's part by "
                     "hand (owl hook config --host codex)");
}

// An empty header_name never equals `name`, so ordinary lines are passed over and the first
// matching header wins.
std::optional<std::size_t> header_line(const std::vector<std::string>& lines, std::string_view name) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (header_name(lines[i]) == name) return i;
    }
    return std::nullopt;
}

// The mark sits on the header here, so removal judges the table as a whole; a key put into the
// user's own [features] carries the mark itself.
std::string features_block() { return "[features]" + std::string(owl_mark) + "\nhooks = true\n"; }

// An object inside the entry is written as an inline table, so the entry needs just this one
// header.
std::string server_block(const Json& server) {
    std::string block = "[mcp_servers.owl]" + std::string(owl_mark) + "\n";
    for (const auto& [key, value] : server.items()) block += toml_key(key) + " = " + toml_value(value) + "\n";
    return block;
}

// Parsed again into the type as_json returns, whose objects are sorted by key, so that the order
// of keys does not affect the comparison.
nlohmann::json plain(const Json& value) { return nlohmann::json::parse(value.dump()); }

// The first line feed closes an unfinished last line, the second makes the blank line that
// remove_table later takes out: "a = 1" becomes "a = 1", a blank line, then the block. An empty
// text gets neither.
std::string append_blocks(std::string text, const std::vector<std::string>& blocks) {
    for (const auto& block : blocks) {
        if (!text.empty() && !text.ends_with('\n')) text += '\n';
        if (!text.empty()) text += '\n';
        text += block;
    }
    return text;
}

// Checks only what was added: `features` is set when owl wrote the hooks key, and `server` is
// empty when no server table was appended.
bool reads_as_meant(const toml::value& after, bool features, const std::optional<Json>& server) {
    if (features && !table_at(after, {"features", "hooks"})) return false;
    if (!server) return true;
    const auto* owl = table_at(after, {"mcp_servers", "owl"});
    return owl != nullptr && as_json(*owl) == plain(*server);
}

}  // namespace

Result<void> check_codex_config(const fs::path& file, const std::string& text) {
    if (auto parsed = parse_toml(file, text); !parsed) return std::unexpected(toml_error(file, parsed.error()));
    return {};
}

// Text that does not parse counts as having no server. The path is empty because it would serve
// only the error, which is dropped here.
bool codex_has_mcp_server(const std::string& text) {
    const auto parsed = parse_toml({}, text);
    return parsed && table_at(*parsed, {"mcp_servers", "owl"}) != nullptr;
}

// The hooks key has three cases: set already (left alone, noted if false), a [features] header to
// insert below, or a new block at the end. The server is only ever a new block. `parsed` describes
// the text as it came in, so the later tests are not affected by the inserted line.
Result<TomlEdit> add_codex_config(const fs::path& file, const std::string& text, const std::optional<Json>& server) {
    const auto parsed = parse_toml(file, text);
    if (!parsed) return std::unexpected(toml_error(file, parsed.error()));
    auto lines = split_lines(text);
    TomlEdit edit;
    std::vector<std::string> blocks;
    const auto* features = table_at(*parsed, {"features"});
    const auto* hooks = table_at(*parsed, {"features", "hooks"});
    if (hooks != nullptr) {
        edit.present.emplace_back("[features].hooks");
        if (hooks->is_boolean() && !hooks->as_boolean()) {
            edit.notes.push_back(platform::path_to_utf8(file) +
                                 ": [features].hooks is false, so Codex runs no hooks; owl left it as you set it");
        }
    } else if (const auto header = features ? header_line(lines, "features") : std::nullopt) {
        // Goes directly below the header so that it falls inside [features]: a header at index 4
        // puts it at index 5. The line has no line feed, since join_lines adds it.
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(*header) + 1, "hooks = true" + std::string(owl_mark));
        edit.keys.emplace_back("[features].hooks");
    } else {
        // Also reached when features exists without a header line that matches, as in features = {
        // x = true }. The block then defines the table twice, which the parse below turns into
        // unsafe_edit.
        blocks.push_back(features_block());
        edit.keys.emplace_back("[features].hooks");
    }
    const bool add_server = server && table_at(*parsed, {"mcp_servers", "owl"}) == nullptr;
    if (table_at(*parsed, {"mcp_servers", "owl"}) != nullptr) edit.present.emplace_back("[mcp_servers.owl]");
    if (add_server) {
        blocks.push_back(server_block(*server));
        edit.keys.emplace_back("[mcp_servers.owl]");
    }
    edit.text = append_blocks(join_lines(lines, text.empty() || text.ends_with('\n')), blocks);
    // With nothing added the text equals the input, which has parsed already.
    if (edit.keys.empty()) return edit;
    const auto after = parse_toml(file, edit.text);
    if (!after || !reads_as_meant(*after, hooks == nullptr, add_server ? server : std::nullopt)) {
        return std::unexpected(unsafe_edit(file));
    }
    return edit;
}

namespace {

// State shared by one removal. It refers to the parsed value and the lines of remove_codex_config,
// so it must not outlive them. Lines are flagged in `drop` and not erased, so the indexes stay
// valid throughout the scan.
struct Removal {
    const toml::value& parsed;
    const std::vector<std::string>& lines;
    std::vector<bool> drop;
    TomlEdit edit;
};

// Whether the table at `dotted` holds exactly what owl writes for the table of
// this name; never for a table owl does not add.
bool holds_owls_part(const Removal& removal, const std::string& name, const Json& server) {
    const bool features = name == "features";
    if (!features && name != "mcp_servers.owl") return false;
    const auto* present = table_at(removal.parsed, features ? std::vector<std::string>{"features"}
                                                            : std::vector<std::string>{"mcp_servers", "owl"});
    if (present == nullptr) return false;
    // Equality is exact: for [features] a second key, or hooks set to false, makes the table the
    // user's.
    return as_json(*present) == (features ? nlohmann::json{{"hooks", true}} : plain(server));
}

bool opens_table(std::string_view line) { return header_name(line).has_value(); }

// The table opened at `header`, up to its last key line (comments and blank
// lines after it introduce what follows), goes when it holds exactly what owl
// wrote and no comment of the user's; so does the blank line owl put before.
// (The optionals stay in the helpers above: clang-tidy's optional-access
// analysis of this loop ran for over an hour when they were inline.)
void remove_table(Removal& removal, std::size_t header, const std::string& name, const Json& server,
                  const fs::path& file) {
    const auto& lines = removal.lines;
    std::size_t end = header + 1;
    while (end < lines.size() && !opens_table(lines[end])) ++end;
    std::size_t last = header;
    bool comments = false;
    for (std::size_t i = header + 1; i < end; ++i) {
        if (!is_comment_or_blank(lines[i])) last = i;
    }
    for (std::size_t i = header + 1; i < last; ++i) {
        if (is_comment_or_blank(lines[i]) && !trimmed(lines[i]).empty()) comments = true;
    }
    if (comments || !holds_owls_part(removal, name, server)) {
        // A table found by its name alone, without the mark, stays without a note.
        if (ends_with_mark(lines[header])) {
            removal.edit.notes.push_back(platform::path_to_utf8(file) + ": [" + name +
                                         "] holds more than owl added, so it stays");
        }
        return;
    }
    for (std::size_t i = header; i <= last; ++i) removal.drop[i] = true;
    // Takes one blank line at most, so further spacing above the table remains.
    if (header > 0 && trimmed(lines[header - 1]).empty()) removal.drop[header - 1] = true;
    removal.edit.keys.push_back(name == "features" ? "[features].hooks" : "[" + name + "]");
}

}  // namespace

// One pass over the lines, with `table` naming the table the current line is in. A header that is
// marked, or is the server's, is handed to remove_table; a marked line elsewhere is owl's single
// key and goes by itself.
Result<TomlEdit> remove_codex_config(const fs::path& file, const std::string& text, const Json& server) {
    const auto parsed = parse_toml(file, text);
    if (!parsed) return std::unexpected(toml_error(file, parsed.error()));
    const auto lines = split_lines(text);
    Removal removal{*parsed, lines, std::vector<bool>(lines.size(), false), {}};
    std::string table;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (const auto name = header_name(lines[i])) {
            table = *name;
            // The server's table is tried even without the mark, because `codex mcp add` writes
            // none.
            if (ends_with_mark(lines[i]) || table == "mcp_servers.owl") remove_table(removal, i, table, server, file);
        } else if (ends_with_mark(lines[i]) && !removal.drop[i]) {
            removal.drop[i] = true;
            // In table features, the line "hooks = true" with its mark is listed as
            // "[features].hooks".
            removal.edit.keys.push_back("[" + table + "]." + trimmed(lines[i].substr(0, lines[i].find('='))));
        }
    }
    std::vector<std::string> kept;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (!removal.drop[i]) kept.push_back(lines[i]);
    }
    removal.edit.text = join_lines(kept, text.empty() || text.ends_with('\n'));
    // Taking lines out must leave valid TOML, or the edit is refused; an unchanged text needs no
    // second parse.
    if (!removal.edit.keys.empty() && !parse_toml(file, removal.edit.text)) return std::unexpected(unsafe_edit(file));
    return removal.edit;
}

}  // namespace qov::cli
