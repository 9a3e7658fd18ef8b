#pragma once

// The harness's command-line grammar: long options with two dashes (value
// after "=" or in the next word), short ones with one (grouped flags, value
// attached or in the next word), "--" ending the options, every other word a
// free word. The error texts are the ones users of such runners know.

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qov::harness {

struct OptionSpec {
    std::string_view long_name;        // empty for a short-only option
    char short_name = 0;               // 0 when the option has none
    std::string_view other_long_name;  // a second spelling also accepted
    bool takes_argument = false;
    bool repeatable = false;
    std::string_view argument_name;  // shown in the usage text
    std::string_view description;    // shown in the usage text
};

// The name errors and look-ups use: the long name, else the short one.
std::string primary_name(const OptionSpec& definition);

class ParsedCommandLine {
public:
    ParsedCommandLine(std::span<const OptionSpec> definitions, std::vector<std::vector<std::string>> values,
                      std::vector<std::string> free_words);

    bool given(std::string_view name) const;
    // The value of a single-valued option, or nothing when it was not given.
    const std::string* value(std::string_view name) const;
    // Every value of a repeatable option, in command-line order.
    const std::vector<std::string>& values(std::string_view name) const;
    const std::vector<std::string>& free_words() const { return free_words_; }

private:
    std::size_t index_of(std::string_view name) const;

    std::span<const OptionSpec> specs_;
    std::vector<std::vector<std::string>> values_;  // one entry per option; a flag holds one empty text per use
    std::vector<std::string> free_words_;
};

// `words` excludes the program path. The error is the message without the
// "error: " prefix.
std::expected<ParsedCommandLine, std::string> parse_command_line(std::span<const OptionSpec> definitions,
                                                                 std::span<const std::string> words);

}  // namespace qov::harness
