// Characters of the assembler's source: names, digits and C escapes, shared by
// the number reader, the strings of .db and the lexer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tabrun::assembly {

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
inline bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// By character: 1 for a letter or '_', which start names, 2 for a digit.
inline constexpr auto name_classes = [] {
    std::array<std::uint8_t, 256> classes{};
    for (int c = 0; c < 256; ++c) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
        classes[static_cast<std::size_t>(c)] = letter ? 1 : (c >= '0' && c <= '9') ? 2 : 0;
    }
    return classes;
}();
inline bool is_name_start(char c) { return name_classes[static_cast<unsigned char>(c)] == 1; }
inline bool is_name_char(char c) { return name_classes[static_cast<unsigned char>(c)] != 0; }

inline int digit_value(char c) {
    if (is_digit(c)) return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    return 99;
}

// The common number literals at the start of `text` ("12", "$1f", "0x1f",
// "1fh", "%101"), read without building a message: the value and the
// length, or false for anything else, which read_number_literal then reads
// with its messages. Fifteen digits at most, so that nothing overflows.
inline bool read_plain_number(std::string_view text, std::int64_t& value, std::size_t& length) {
    if (text.empty()) return false;
    const bool prefixed = text[0] == '$' || text[0] == '%';
    if (!prefixed && !is_digit(text[0])) return false;
    std::size_t start = prefixed ? 1 : 0;
    std::size_t word_end = start;
    while (word_end < text.size() && is_name_char(text[word_end])) ++word_end;
    std::size_t digits_end = word_end;
    int base = text[0] == '$' ? 16 : text[0] == '%' ? 2 : 10;
    if (!prefixed && word_end >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        start = 2;
    } else if (!prefixed && (text[word_end - 1] == 'h' || text[word_end - 1] == 'H')) {
        base = 16;
        --digits_end;
    }
    if (digits_end <= start || digits_end - start > 15) return false;
    std::int64_t v = 0;
    for (std::size_t i = start; i < digits_end; ++i) {
        const int d = digit_value(text[i]);
        if (d >= base) return false;
        v = v * base + d;
    }
    value = v;
    length = word_end;
    return true;
}

// The character of the escape whose backslash is at text[pos]: pos moves past
// it. An unknown escape or one past 255 sets `error` (pos still moves past it).
int read_escape(std::string_view text, std::size_t& pos, std::string& error);

}  // namespace tabrun::assembly
