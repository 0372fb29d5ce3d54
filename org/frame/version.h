// Reading the interpreter's version text into one number.
#pragma once

#include <cstdint>

namespace ostrel {

// Up to four dot-separated decimal numbers from the start of `text` into bits
// 24-31, 16-23, 8-15 and 0-7; the first other character ends the reading.
std::uint32_t parse_version(const char* text) noexcept;

// The running interpreter's version, parsed once (defined with the other
// interpreter queries, so the parser alone links without Python).
std::uint32_t runtime_version() noexcept;

constexpr std::uint32_t version(unsigned major, unsigned minor) noexcept {
    return (major << 24) | (minor << 16);
}

}  // namespace ostrel
