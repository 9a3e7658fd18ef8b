#pragma once

// The one error value of the system: what kind of failure it was, a message
// for a person, and the cause underneath (the operating system's error, or
// SQLite's result codes). Every layer returns it through std::expected; the
// command that gave up turns it into its error text once, where it returns.

#include <expected>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace qov {

enum class ErrorKind {
    io,                // a file, directory, socket or process call failed; cause() holds the system error
    database,          // SQLite refused a call; database_code() and database_extended_code() hold its codes
    clock,             // the system clock reads before the Unix epoch
    home,              // the home, owlery or status directory cannot be had (the fixed texts of the layout)
    invalid_argument,  // input the command refuses: an id, a sender, a body, an option value
    not_found,         // the thing named does not exist (an owl without a perch, a message id)
    conflict,          // the thing exists and is held by someone else (an owl already online)
    protocol,          // a peer broke the wire format (a frame too long, text that is not UTF-8)
    timed_out,         // a peer or a lock made no progress within its limit
};

class Error {
public:
    Error(ErrorKind kind, std::string message, std::error_code cause = {})
        : kind_(kind), message_(std::move(message)), cause_(cause) {}

    static Error io(std::string message, std::error_code cause) {
        return Error(ErrorKind::io, std::move(message), cause);
    }
    static Error database(int code, int extended_code, std::string message) {
        Error error(ErrorKind::database, std::move(message));
        error.database_code_ = code;
        error.database_extended_code_ = extended_code;
        return error;
    }

    ErrorKind kind() const { return kind_; }
    const std::string& message() const { return message_; }
    std::error_code cause() const { return cause_; }
    // SQLite's primary and extended result codes; 0 for every other kind.
    int database_code() const { return database_code_; }
    int database_extended_code() const { return database_extended_code_; }

    // The same failure seen from one level up: "context: message".
    Error with_context(std::string_view context) const;

    // The text a person reads: the message, then the cause when there is one
    // ("message: cause", or "message (code C, extended E)" for SQLite).
    std::string text() const;

private:
    ErrorKind kind_;
    std::string message_;
    std::error_code cause_;
    int database_code_ = 0;
    int database_extended_code_ = 0;
};

template <typename T = void>
using Result = std::expected<T, Error>;

}  // namespace qov
