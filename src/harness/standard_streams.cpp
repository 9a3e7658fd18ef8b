// run() and run_main(): the harness on the process's own standard output,
// standard error and environment.

#include "harness/harness.h"

#include "platform/console.h"
#include "platform/environment.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <streambuf>
#include <system_error>
#include <thread>
#include <vector>

namespace qov::harness {

namespace {

// Standard output through stdio, remembering why a write failed (a closed
// descriptor, a reader that went away) for the error line.
class StandardOutputBuffer final : public std::streambuf {
public:
    std::string failure() const { return failure_ ? failure_.message() : std::string(); }

protected:
    int_type overflow(int_type character) override {
        if (traits_type::eq_int_type(character, traits_type::eof())) return traits_type::not_eof(character);
        const char c = traits_type::to_char_type(character);
        return xsputn(&c, 1) == 1 ? character : traits_type::eof();
    }

    std::streamsize xsputn(const char* text, std::streamsize count) override {
        if (failure_) return 0;
        errno = 0;
        const auto written = std::fwrite(text, 1, static_cast<std::size_t>(count), stdout);
        if (written != static_cast<std::size_t>(count)) {
            remember_failure();
            return static_cast<std::streamsize>(written);
        }
        return count;
    }

    int sync() override {
        if (failure_) return -1;
        errno = 0;
        if (std::fflush(stdout) != 0) {
            remember_failure();
            return -1;
        }
        return 0;
    }

private:
    void remember_failure() { failure_ = std::error_code(errno != 0 ? errno : EIO, std::generic_category()); }

    std::error_code failure_;
};

}  // namespace

int run(std::span<const TestCase> table, std::span<const std::string> arguments) {
#ifdef SIGPIPE
    // A reader that goes away must show up as a failed write, reported and
    // ended with the failure status, not as a silent death by signal.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    StandardOutputBuffer buffer;
    std::ostream out(&buffer);
    const RunContext context{
        .out = out,
        .err = std::cerr,
        .environment = [](std::string_view name) { return platform::environment_variable(std::string(name).c_str()); },
        .out_is_terminal = platform::standard_output_is_terminal(),
        .processor_count = std::thread::hardware_concurrency(),
        .write_failure_reason = [&buffer] { return buffer.failure(); },
    };
    const int status = run(table, arguments, context);
    out.flush();
    return status;
}

int run_main(std::span<const TestCase> table, int argc, char** argv) {
    // Reports end their lines with "\n" on every platform, and arguments are
    // taken as Unicode text rather than through a narrow code page.
    platform::prepare_console_output();
    return run(table, platform::command_line_arguments(argc, argv));
}

}  // namespace qov::harness
