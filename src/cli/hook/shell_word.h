#pragma once

// Text as one word of a POSIX shell's command line, for the lines a host
// runs with `sh -c` or sources: an id may hold spaces, quotes, ";" or "$".

#include <string>
#include <string_view>

namespace qov::cli {

// The text itself when it is made of ASCII letters, digits and "_.-/" alone
// (and is not empty); else in single quotes, each single quote written as
// '\''.
std::string shell_word(std::string_view text);

}  // namespace qov::cli
