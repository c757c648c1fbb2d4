// Small text helpers every part of the toolkit shares: ASCII case for names
// that are read without regard to it (registers, commands, mnemonics).
//
//   tabrun::lower("XL")   // "xl"
//   tabrun::lower('Q')    // 'q'
#pragma once

#include <string>
#include <string_view>

// The library's interface: what a shared libtabrun exports.
#pragma GCC visibility push(default)

namespace tabrun {

// An ASCII capital as its small letter; other bytes unchanged.
constexpr char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// `text` with the ASCII capitals as small letters.
inline std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = lower(c);
    return out;
}

}  // namespace tabrun
#pragma GCC visibility pop
