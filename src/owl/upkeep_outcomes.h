#pragma once

// The outcomes of the upkeep commands: stop and doctor. Plain values whose
// only text form is compact JSON, keys in declaration order.

#include "owl/json_result.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qov {

enum class StopMode { Single, All };

struct StopOutcome {
    std::vector<std::string> stopped;
    StopMode mode = StopMode::Single;
};

struct DoctorCheck {
    std::string name;
    std::string status;
    std::string detail;
};

struct DoctorOutcome {
    std::vector<DoctorCheck> checks;
    std::uint32_t pass_count = 0;
    std::uint32_t warn_count = 0;
    std::uint32_t fail_count = 0;
};

const char* to_text(StopMode mode);

JsonResult to_json(const StopOutcome& outcome);
JsonResult to_json(const DoctorOutcome& outcome);

}  // namespace qov
