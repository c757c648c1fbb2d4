// Hexadecimal numbers as every part of the toolkit shows them: lower-case
// digits in the trace, the messages, listings and the debugger; upper-case
// digits in the hex dumps and hex sources it writes.
//
//   tabrun::hex4(0x2f0)                    // "02f0"
//   tabrun::append_hex(text, 0x1f);        // "1f": as many digits as it takes
//   tabrun::append_hex(text, 0x3c, 2, tabrun::hex_case::upper);  // "3C"
#pragma once

#include <cstdint>
#include <string>

// The library's interface: what a shared libtabrun exports.
#pragma GCC visibility push(default)

namespace tabrun {

enum class hex_case { lower, upper };

inline constexpr char lower_hex_digits[] = "0123456789abcdef";
inline constexpr char upper_hex_digits[] = "0123456789ABCDEF";

// Writes the `width` lowest hex digits of `value` at `out` and returns the end.
constexpr char* put_hex(char* out, std::uint32_t value, int width,
                        hex_case letters = hex_case::lower) {
    const char* digits = letters == hex_case::upper ? upper_hex_digits : lower_hex_digits;
    for (int shift = (width - 1) * 4; shift >= 0; shift -= 4) *out++ = digits[value >> shift & 0xF];
    return out;
}

// Appends `value` to `text` with at least `width` digits, more when it
// needs them.
inline void append_hex(std::string& text, std::uint32_t value, int width = 1,
                       hex_case letters = hex_case::lower) {
    const char* digits = letters == hex_case::upper ? upper_hex_digits : lower_hex_digits;
    int count = width < 1 ? 1 : width > 8 ? 8 : width;
    while (count < 8 && value >> (count * 4) != 0) ++count;
    for (int shift = (count - 1) * 4; shift >= 0; shift -= 4) {
        text.push_back(digits[value >> shift & 0xF]);
    }
}

// The value of one hex digit, either case; -1 for any other character.
constexpr int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One byte as two digits, one word as four.
inline std::string hex2(std::uint32_t value) {
    char buffer[2];
    put_hex(buffer, value, 2);
    return std::string(buffer, 2);
}
inline std::string hex4(std::uint32_t value) {
    char buffer[4];
    put_hex(buffer, value, 4);
    return std::string(buffer, 4);
}

}  // namespace tabrun
#pragma GCC visibility pop
