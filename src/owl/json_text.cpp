#include "owl/json_text.h"

namespace qov {

// The writer escapes exactly what the form requires: the quote, the backslash
// and control characters (named escapes for \b \t \n \f \r, lowercase \u00xx
// for the rest); everything else goes out as its UTF-8 bytes.
JsonResult dump_json(const Json& value) {
    try {
        return value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::strict);
    } catch (const nlohmann::json::exception& error) {
        return std::unexpected(Error(ErrorKind::invalid_argument, error.what()));
    }
}

}  // namespace qov
