#pragma once

// What the process is given from outside: its environment variables, its
// arguments, the default home and the machine's name, all as UTF-8 text or
// paths.

#include "platform/error.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qov::platform {

// The variable's value as UTF-8 text; nothing when it is unset or its value is
// not valid Unicode (not UTF-8 on POSIX, not UTF-16 on Windows).
std::optional<std::string> environment_variable(const char* name);

// A variable that names a path (QOV_HOME): nothing when it is unset or empty;
// otherwise the path, used verbatim. On POSIX a path is bytes, so any value
// is one, valid UTF-8 or not. On Windows a value that is not valid Unicode
// (an unpaired surrogate) is refused: the other programs sharing the home
// read it as Unicode text and would not find the same directory.
Result<std::optional<std::filesystem::path>> environment_path(const char* name);

// A variable read as text that must be Unicode (OWL): nothing when it is
// unset; an invalid_argument error when it is set but not valid Unicode, so
// that the caller need not mistake it for an unset or empty value.
Result<std::optional<std::string>> environment_text(const char* name);

// The home used when QOV_HOME is not usable: on Windows under LOCALAPPDATA or
// USERPROFILE, on POSIX under XDG_DATA_HOME or HOME. The error, of kind home,
// holds the complete failure text ("... must be set: cause").
Result<std::filesystem::path> default_home();

// The program's arguments as UTF-8 text, the program path first. On POSIX
// these are main's own; on Windows main's narrow arguments are in the ANSI
// code page, so they are read again from the wide command line.
std::vector<std::string> command_line_arguments(int argc, char** argv);

// The machine's name as the system reports it; empty when it has none.
std::string host_name();

}  // namespace qov::platform
