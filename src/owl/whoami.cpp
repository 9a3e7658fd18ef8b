#include "owl/whoami.h"

#include "common/home.h"
#include "common/perch_info.h"
#include "platform/platform.h"

namespace qov {

Result<WhoamiOutcome> whoami_result(const Layout& layout) {
    auto owl = platform::environment_variable("OWL");
    if (!owl || owl->empty()) return std::unexpected(Error(ErrorKind::invalid_argument, "OWL is not set"));
    // Any other text would name a path outside the owlery, not an owl.
    if (!is_owl_id(*owl)) {
        return std::unexpected(Error(ErrorKind::invalid_argument, "OWL is not a plain owl id: \"" + *owl + "\""));
    }
    // Live as the list means it: the perch record says so.
    const auto info = read_info(layout.perch(*owl));
    return WhoamiOutcome{*owl, info && info->state == OwlState::Live};
}

}  // namespace qov
