/*
 * Collects standard input through ReadFile until a closed pipe or an empty read ends it, or the
 * bound is exceeded.
 */
#include "platform/standard_input.h"

#include <windows.h>

#include <system_error>
#include <vector>

namespace qov::platform {

Result<std::optional<std::string>> read_standard_input_within(std::size_t most) {
    const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
    // A process that has no standard input, or cannot get its handle, reads empty content rather
    // than an error.
    if (input == nullptr || input == INVALID_HANDLE_VALUE) return std::string();
    std::string content;
    std::vector<char> buffer(65536);
    for (;;) {
        DWORD done = 0;
        if (!::ReadFile(input, buffer.data(), static_cast<DWORD>(buffer.size()), &done, nullptr)) {
            // The writer closing its end of a pipe is the end of the input.
            const DWORD cause = ::GetLastError();
            if (cause == ERROR_BROKEN_PIPE) return content;
            return std::unexpected(Error::io("", std::error_code(static_cast<int>(cause), std::system_category())));
        }
        if (done == 0) return content;
        // Compares with the room left, since a sum could wrap when most is near the largest
        // size_t.
        if (done > most - content.size()) return std::nullopt;
        content.append(buffer.data(), done);
    }
}

}  // namespace qov::platform
