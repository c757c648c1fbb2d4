// Characters of the assembler's source: names, digits and C escapes, shared by
// the number reader, the strings of .db and the lexer.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tabrun::assembly {

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
inline bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool is_name_start(char c) { return is_letter(c) || c == '_'; }
inline bool is_name_char(char c) { return is_name_start(c) || is_digit(c); }

inline int digit_value(char c) {
    if (is_digit(c)) return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    return 99;
}

// The character of the escape whose backslash is at text[pos]: pos moves past
// it. An unknown escape or one past 255 sets `error` (pos still moves past it).
int read_escape(std::string_view text, std::size_t& pos, std::string& error);

}  // namespace tabrun::assembly
