// `owl doctor [--repair]`

#include "cli/command.h"
#include "cli/output.h"
#include "common/home.h"
#include "owl/doctor.h"

#include <memory>

namespace qov::cli {

Run setup_doctor(CLI::App& command) {
    auto repair = std::make_shared<bool>(false);
    command.add_flag("--repair", *repair, "Also remove what is found stale");
    return [repair](const Context& context) {
        // The home alone: the layout check must see it before the owlery and
        // the status directory are created by the checks that need them.
        auto home = Layout::resolve_home();
        if (!home) return fail(home.error().text());
        return finish(doctor_result(Layout(std::move(*home)), *repair), context.json);
    };
}

}  // namespace qov::cli
