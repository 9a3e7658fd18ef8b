/*
 * Adds context to a copy's message, and joins the message with its cause or codes only when the
 * text is asked for.
 */
#include "platform/error.h"

namespace qov {

Error Error::with_context(std::string_view context) const {
    Error wider = *this;
    wider.message_ = message_.empty() ? std::string(context) : std::string(context) + ": " + message_;
    return wider;
}

std::string Error::text() const {
    if (kind_ == ErrorKind::database) {
        return message_ + " (code " + std::to_string(database_code_) + ", extended " +
               std::to_string(database_extended_code_) + ")";
    }
    if (!cause_) return message_;
    // An empty message, as current_directory gives, would otherwise leave a leading ": ".
    if (message_.empty()) return cause_.message();
    return message_ + ": " + cause_.message();
}

}  // namespace qov
