/*
 * Parses the words against an option table in one pass from left to right. A word is either free,
 * the "--" terminator or an option word, which is first resolved into option names and an attached
 * value and then stored in the slot with the same index as its table entry. Repetition is checked
 * after the pass, so an unknown option or a missing argument is reported ahead of it. The result
 * keeps a span of the table, not a copy, so the table must outlive it.
 */
#include "harness/command_line.h"

#include <optional>
#include <stdexcept>

namespace qov::harness {

namespace {

std::optional<std::size_t> find_long(std::span<const OptionSpec> definitions, std::string_view name) {
    for (std::size_t i = 0; i < definitions.size(); ++i) {
        // An empty name, as in "--=x", would otherwise equal the empty long name of a short-only
        // option or an unused second spelling.
        if (name.empty()) break;
        if (definitions[i].long_name == name || definitions[i].other_long_name == name) return i;
    }
    return std::nullopt;
}

std::optional<std::size_t> find_short(std::span<const OptionSpec> definitions, char name) {
    for (std::size_t i = 0; i < definitions.size(); ++i) {
        // Zero marks an option without a short name, so a NUL character in a word must not match
        // it.
        if (definitions[i].short_name != 0 && definitions[i].short_name == name) return i;
    }
    return std::nullopt;
}

}  // namespace

std::string primary_name(const OptionSpec& definition) {
    if (!definition.long_name.empty()) return std::string(definition.long_name);
    return std::string(1, definition.short_name);
}

ParsedCommandLine::ParsedCommandLine(std::span<const OptionSpec> definitions, std::vector<Given> given,
                                     std::vector<std::string> free_words)
    : specs_(definitions), given_(std::move(given)), free_words_(std::move(free_words)) {}

const ParsedCommandLine::Given& ParsedCommandLine::find(Option option) const {
    for (std::size_t i = 0; i < specs_.size(); ++i) {
        if (specs_[i].option == option) return given_[i];
    }
    // Asking about an option the table does not hold is a programming error.
    throw std::logic_error("no such option in the table: " + std::to_string(static_cast<int>(option)));
}

bool ParsedCommandLine::given(Option option) const { return !find(option).values.empty(); }

// Points into this object, so it must not be kept longer than the object. A flag that was given
// yields a pointer to an empty text, not null.
const std::string* ParsedCommandLine::value(Option option) const {
    const auto& found = find(option).values;
    return found.empty() ? nullptr : &found.front();
}

const std::vector<std::string>& ParsedCommandLine::values(Option option) const { return find(option).values; }

const std::string& ParsedCommandLine::spelling(Option option) const { return find(option).spelling; }

std::expected<ParsedCommandLine, std::string> parse_command_line(std::span<const OptionSpec> definitions,
                                                                 std::span<const std::string> words) {
    std::vector<ParsedCommandLine::Given> given(definitions.size());
    std::vector<std::string> free_words;

    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (word == "--") {
            // Words after the terminator are free even when they start with a dash.
            free_words.insert(free_words.end(), words.begin() + static_cast<std::ptrdiff_t>(i) + 1, words.end());
            break;
        }
        // The empty word and a lone "-" are free words. The size test also guarantees that word[1]
        // exists below.
        if (word.size() < 2 || word[0] != '-') {
            free_words.push_back(word);
            continue;
        }

        // The option names of this word as written, each with its index, and
        // the value attached to the word itself, if any.
        std::vector<std::pair<std::string, std::size_t>> named;
        // Being optional, it keeps "--name=", which attaches an empty value, apart from "--name",
        // which looks to the next word.
        std::optional<std::string> attached;
        if (word[1] == '-') {
            std::string_view body = std::string_view(word).substr(2);
            // The first equals sign splits the word, so "--name=a=b" gives the name "name" and the
            // value "a=b".
            const auto equals = body.find('=');
            if (equals != std::string_view::npos) {
                attached = std::string(body.substr(equals + 1));
                body = body.substr(0, equals);
            }
            const auto index = find_long(definitions, body);
            if (!index) return std::unexpected("Unrecognized option: '" + std::string(body) + "'");
            named.emplace_back(std::string(body), *index);
        } else {
            // If q is a flag and Z takes a value, "-qZabc" names q and Z and attaches "abc". In
            // "-qZ" nothing is attached, and Z takes the next word.
            for (std::size_t k = 1; k < word.size(); ++k) {
                const auto index = find_short(definitions, word[k]);
                if (!index) return std::unexpected("Unrecognized option: '" + std::string(1, word[k]) + "'");
                named.emplace_back(std::string(1, word[k]), *index);
                // In a group such as -Zunstable-options the rest of the word is
                // the value of the first option that takes one.
                if (definitions[*index].takes_argument && k + 1 < word.size()) {
                    attached = word.substr(k + 1);
                    break;
                }
            }
        }

        // Only the last name of a word can own the attached value.
        for (std::size_t n = 0; n < named.size(); ++n) {
            const auto& [name, index] = named[n];
            auto& option = given[index];
            // Each use adds a value or returns an error, so an empty list means that this is the
            // first use.
            if (option.values.empty()) option.spelling = name;
            if (!definitions[index].takes_argument) {
                // Reached by "--flag=x". In a short group the attached value belongs to the last
                // name, which takes one, so the flags before it pass this test.
                if (attached && n + 1 == named.size())
                    return std::unexpected("Option '" + name + "' does not take an argument");
                option.values.emplace_back();
            } else if (attached) {
                option.values.push_back(*attached);
            } else if (i + 1 < words.size()) {
                // The next word is taken whatever it looks like, even "--". Advancing `i` keeps
                // the outer loop from reading it a second time.
                option.values.push_back(words[++i]);
            } else {
                return std::unexpected("Argument to option '" + name + "' missing");
            }
        }
    }

    // Flags are counted too, since each use stored an empty text.
    for (std::size_t i = 0; i < definitions.size(); ++i) {
        if (!definitions[i].repeatable && given[i].values.size() > 1) {
            return std::unexpected("Option '" + primary_name(definitions[i]) + "' given more than once");
        }
    }
    return ParsedCommandLine(definitions, std::move(given), std::move(free_words));
}

}  // namespace qov::harness
