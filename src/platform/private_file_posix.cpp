#include "platform/private_file.h"

#include "platform/system_calls.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <system_error>

namespace qov::platform {

namespace {

std::unexpected<Error> failure(std::errc cause) { return std::unexpected(Error::io("", std::make_error_code(cause))); }

std::unexpected<Error> failure_of_errno() {
    return std::unexpected(Error::io("", std::error_code(errno, std::generic_category())));
}

}  // namespace

Result<void> append_private_file(const std::filesystem::path& path, std::string_view text) {
    // O_NOFOLLOW: a link planted at the path is refused, not written through.
    // O_NONBLOCK: a FIFO with no reader fails at once instead of holding the
    // hook. The mode is given at creation: a umask can take bits away, never
    // add one.
    const SystemCalls& calls = system_calls();
    int fd;
    do {
        fd = calls.open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return failure_of_errno();
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        calls.close(fd);
        return failure(std::errc::invalid_argument);
    }
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = calls.write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int cause = n < 0 ? errno : EIO;
            calls.close(fd);
            return std::unexpected(Error::io("", std::error_code(cause, std::generic_category())));
        }
        written += static_cast<std::size_t>(n);
    }
    if (calls.close(fd) != 0 && errno != EINTR) return failure_of_errno();
    return {};
}

}  // namespace qov::platform
