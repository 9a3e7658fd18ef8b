/*
 * Builds the usage text as one string: a usage line, a row for each entry of option_table(), and
 * fixed paragraphs on how a run behaves. A row is an option column padded to a fixed width and a
 * description wrapped to the line width. Widths are counted in bytes, so the columns line up for
 * text with one byte per character.
 */
#include "harness/help.h"

#include "harness/option_table.h"

namespace qov::harness {

namespace {

// Descriptions start after 34 characters, which leaves 66 for them on a full line.
constexpr std::size_t description_column = 34;
constexpr std::size_t line_width = 100;

std::string option_column(const OptionSpec& definition) {
    std::string column = "    ";
    // Blanks stand in for a missing short name, so that "--" comes after eight characters in both
    // forms.
    column += definition.short_name != 0 ? std::string("-") + definition.short_name : "  ";
    if (!definition.long_name.empty()) {
        column += definition.short_name != 0 ? ", --" : "  --";
        column += definition.long_name;
    }
    if (definition.takes_argument) {
        column += ' ';
        column += definition.argument_name;
    }
    return column;
}

// The description wrapped at word boundaries, every line after the first
// indented to the description column.
std::string wrapped(std::string_view description) {
    std::string text;
    // Counting starts at the description column because the caller has already filled the line up
    // to there.
    std::size_t width = description_column;
    while (!description.empty()) {
        const auto end = description.find(' ');
        const std::string_view word = description.substr(0, end);
        // At width 95 a word of four letters ends at 95 + 1 + 4 = 100 and stays; one of five moves
        // to the next line. The first word of a line is not tested, so an overlong word runs past
        // the edge instead of leaving an empty line.
        if (width > description_column && width + 1 + word.size() > line_width) {
            text += '\n';
            text.append(description_column, ' ');
            width = description_column;
        } else if (width > description_column) {
            text += ' ';
            ++width;
        }
        text += word;
        width += word.size();
        // npos + 1 wraps to 0 and would return the same text again without end, so the last word
        // is handled apart.
        description = end == std::string_view::npos ? std::string_view{} : description.substr(end + 1);
    }
    return text;
}

// The line feed right after the opening parenthesis makes the blank line below the options.
constexpr std::string_view paragraphs = R"(
Filters: each word that is not an option is a filter. A case runs when its
name contains any one of the filters (every case runs when there are none);
with --exact the name must equal a filter instead. --skip leaves out the
cases it matches in the same way.

Threads: cases run in parallel, each on a thread of its own, on as many
workers as --test-threads says, else as the QOV_TEST_THREADS environment
variable says, else as many as the machine has processors. With one worker
the cases run one after the other and each line's name is written before
its case starts.

Ordering: cases start in ascending order of their names. --shuffle (or
QOV_TEST_SHUFFLE set to anything but "0") starts them in random order and
prints the seed; --shuffle-seed SEED (or QOV_TEST_SHUFFLE_SEED) repeats that
order. Shuffling needs -Z unstable-options; it does not change how many
cases run at a time.

Capture: what a case writes to its output is captured and shown only if the
case fails (or with --show-output). --no-capture, or QOV_TEST_NOCAPTURE set
to anything but "0", prints it as it is written instead; failure messages
then go to standard error.
)";

}  // namespace

std::string usage_text(std::string_view program) {
    std::string text = "Usage: " + std::string(program) + " [OPTIONS] [FILTERS...]\n\nOptions:\n";
    for (const OptionSpec& definition : option_table()) {
        std::string column = option_column(definition);
        // At least two spaces must follow the column: 32 characters still fit, 33 push the
        // description to the next line. The test also keeps the subtraction below from wrapping
        // around.
        if (column.size() + 2 > description_column) {
            text.append(column).append("\n").append(description_column, ' ');
        } else {
            text += column + std::string(description_column - column.size(), ' ');
        }
        text += wrapped(definition.description) + "\n";
    }
    text += paragraphs;
    return text;
}

}  // namespace qov::harness
