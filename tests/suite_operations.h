#pragma once

// The command operations as the product's suite (result_variants.cpp) calls
// them: each resolves the home from the environment on every call and hands
// back an outcome or the error's text. The product resolves a Layout once and
// calls the forms that return qov::Result, which these wrap.

#include "owl/doctor.h"
#include "owl/list.h"
#include "owl/route.h"
#include "owl/stop.h"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace qov {

// Input refused before anything is touched (NUL in the target, or a forged
// sender or body), a failure of the home or owlery, a system clock before the
// Unix epoch, or a message that could be neither written to a listener nor
// stored. A target that is not a single plain name is answered NoPerch before
// the home is resolved.
std::expected<SendOutcome, std::string> send_result(std::string_view target, std::string_view from,
                                                    std::string_view body);

// A failure of the home or owlery, or a system clock before the Unix epoch.
std::expected<ListOutcome, std::string> list_result(bool online_only, bool live_only, bool include_psyches);

// "stop requires an ID or --all" and an id that is not a single plain name
// (both found before the home is resolved, so they touch nothing), or a
// failure of the home or owlery.
std::expected<StopOutcome, std::string> stop_result(std::optional<std::string_view> id, bool all);

// A failure of the home, owlery or status directory. The home alone is
// resolved first, so that the layout check sees it before later checks create
// the owlery and the status directory.
std::expected<DoctorOutcome, std::string> doctor_result(bool repair);

}  // namespace qov
