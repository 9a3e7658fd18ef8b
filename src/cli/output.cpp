#include "cli/output.h"

#include "platform/console.h"
#include "platform/environment.h"

#include <cerrno>
#include <iostream>
#include <system_error>

namespace qov::cli {

int fail(const std::string& text) {
    std::cerr << "error: " << text << "\n";
    std::cerr.flush();
    return exit_failed;
}

int usage_error(const std::string& text) {
    std::cerr << "error: " << text << "\n" << usage_hint << "\n";
    std::cerr.flush();
    return exit_usage;
}

bool use_colour() {
    const auto no_colour = platform::environment_variable("NO_COLOR");
    return !(no_colour && !no_colour->empty());
}

bool readable_output(bool json) { return !json && platform::standard_output_is_terminal(); }

Result<void> write_out(const std::string& text) {
    errno = 0;
    std::cout << text;
    std::cout.flush();
    if (std::cout) return {};
    const int cause = errno;
    return std::unexpected(
        Error(ErrorKind::io, std::string("cannot write the outcome: ") +
                                 (cause != 0 ? std::generic_category().message(cause) : "standard output refused it")));
}

}  // namespace qov::cli
