/*
 * Packs dotted decimal text into one integer, a byte per number from the top down, so versions
 * compare as plain numbers: "3.10.4" gives 0x030A0400.
 */
#include "frame/version.h"

namespace ostrel {

std::uint32_t parse_version(const char* text) noexcept {
    std::uint32_t result = 0;
    const char* p = text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        if (*p < '0' || *p > '9') break;
        std::uint32_t number = 0;
        while (*p >= '0' && *p <= '9') number = number * 10 + static_cast<std::uint32_t>(*p++ - '0');
        result |= (number & 0xFF) << shift;
        if (*p != '.') break;
        ++p;
    }
    return result;
}

}  // namespace ostrel
