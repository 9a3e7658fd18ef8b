#pragma once

// One error type for both stores: the SQLite error of a statement, or the I/O
// error of creating the perch directory.

#include <stdexcept>
#include <string>
#include <system_error>

namespace qov {

struct StoreError {
    int code = 0;           // SQLite primary result code; 0 for an I/O error
    int extended_code = 0;  // SQLite extended result code; 0 for an I/O error
    std::string message;
    std::error_code io_error;  // set for an I/O error

    std::string text() const;
};

// A clock before the Unix epoch is not a store error: it ends the whole command.
class ClockBeforeEpoch : public std::runtime_error {
public:
    explicit ClockBeforeEpoch(const std::string& cause)
        : std::runtime_error("System clock before UNIX epoch: " + cause) {}
};

}  // namespace qov
