#include "owl/whoami.h"

#include "common/home.h"
#include "common/perch_info.h"

#include <string>

namespace qov {

Result<WhoamiOutcome> whoami_result(const Layout& layout, std::string_view owl_id) {
    const std::string owl(owl_id);
    // Any other text would name a path outside the owlery, not an owl.
    if (!is_owl_id(owl)) {
        return std::unexpected(Error(ErrorKind::invalid_argument, "OWL is not a plain owl id: \"" + owl + "\""));
    }
    // Live as the list means it: the perch record says so.
    const auto info = read_info(layout.perch(owl));
    return WhoamiOutcome{owl, info && info->state == OwlState::Live};
}

}  // namespace qov
