/*
 * Collects standard input block by block until read reports its end or the bound is exceeded.
 */
#include "platform/standard_input.h"

#include <unistd.h>
#include <cerrno>
#include <system_error>

namespace qov::platform {

Result<std::optional<std::string>> read_standard_input_within(std::size_t most) {
    std::string content;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(Error::io("", std::error_code(errno, std::generic_category())));
        }
        if (n == 0) return content;
        // Content never exceeds most, so the subtraction cannot wrap: with most 10 and 8 held, 2
        // bytes fit, 3 give nothing.
        if (static_cast<std::size_t>(n) > most - content.size()) return std::nullopt;
        content.append(buffer, static_cast<std::size_t>(n));
    }
}

}  // namespace qov::platform
