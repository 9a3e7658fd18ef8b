/*
 * Maps a row's status to its lowercase word; a value outside the enumeration reads as "fail".
 */
#include "owl/doctor.h"

namespace qov {

const char* to_text(CheckStatus status) {
    switch (status) {
        case CheckStatus::Pass: return "pass";
        case CheckStatus::Warn: return "warn";
        case CheckStatus::Fail: return "fail";
    }
    return "fail";
}

}  // namespace qov
