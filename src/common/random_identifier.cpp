/*
 * Builds 32 lower-case hex digits from four random draws.
 */
#include "common/random_identifier.h"

#include <random>

namespace qov {

std::string random_identifier() {
    std::random_device source;
    std::string text;
    static constexpr char digits[] = "0123456789abcdef";
    for (int i = 0; i < 4; ++i) {
        auto value = source();
        // Lowest four bits first: a draw of 0x1234abcd gives "dcba4321".
        for (int j = 0; j < 8; ++j) {
            text += digits[value & 0xF];
            value >>= 4;
        }
    }
    return text;
}

}  // namespace qov
