/*
 * Turns a store failure into text; an I/O error, when set, takes precedence over the database
 * codes.
 */
#include "common/store_error.h"

namespace qov {

std::string StoreError::text() const {
    if (io_error) {
        if (message.empty()) return io_error.message();
        return message + ": " + io_error.message();
    }
    return message + " (code " + std::to_string(code) + ", extended " + std::to_string(extended_code) + ")";
}

}  // namespace qov
