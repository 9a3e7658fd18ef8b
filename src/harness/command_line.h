#pragma once

// The harness's command-line grammar: long options with two dashes (value
// after "=" or in the next word), short ones with one (grouped flags, value
// attached or in the next word), "--" ending the options, every other word a
// free word. The error texts are the ones users of such runners know.

#include "harness/option.h"

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qov::harness {

struct OptionSpec {
    Option option{};
    std::string_view long_name;        // empty for a short-only option
    char short_name = 0;               // 0 when the option has none
    std::string_view other_long_name;  // a second spelling also accepted
    bool takes_argument = false;
    bool repeatable = false;
    std::string_view argument_name;  // shown in the usage text
    std::string_view description;    // shown in the usage text
};

// The option's own name, whichever spelling was typed: the long name, else
// the short one. A repeated option is named so, as the standard runner does.
std::string primary_name(const OptionSpec& definition);

class ParsedCommandLine {
public:
    // What one option of the table was given: a flag holds one empty text per
    // use; `spelling` is the name as the user first wrote it ("nocapture",
    // "q"), so that errors about it name what the user typed.
    struct Given {
        std::vector<std::string> values;
        std::string spelling;
    };

    ParsedCommandLine(std::span<const OptionSpec> definitions, std::vector<Given> given,
                      std::vector<std::string> free_words);

    bool given(Option option) const;
    // The value of a single-valued option, or nothing when it was not given.
    const std::string* value(Option option) const;
    // Every value of a repeatable option, in command-line order.
    const std::vector<std::string>& values(Option option) const;
    // The name the user wrote for the option; empty when it was not given.
    const std::string& spelling(Option option) const;
    const std::vector<std::string>& free_words() const { return free_words_; }

private:
    const Given& find(Option option) const;

    std::span<const OptionSpec> specs_;
    std::vector<Given> given_;  // one entry per option of `specs_`, in the same order
    std::vector<std::string> free_words_;
};

// `words` excludes the program path. The error is the message without the
// "error: " prefix.
std::expected<ParsedCommandLine, std::string> parse_command_line(std::span<const OptionSpec> definitions,
                                                                 std::span<const std::string> words);

}  // namespace qov::harness
