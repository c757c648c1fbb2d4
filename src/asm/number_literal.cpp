/*
 * Turns the text of a number or character literal into a 64-bit value and tells how much text it
 * took. The first character picks the form, the run of name characters after it is taken as one
 * word, and a shared digit loop converts that word, so a bad digit is an error and not the start
 * of a new token. Character literals go through the escape reader instead. Errors travel in the
 * result beside the length, and a second entry point accepts a text only when one literal fills
 * it.
 */
#include <limits>

#include "asm/characters.hpp"
#include "tabrun/assembler.hpp"

namespace tabrun {

namespace assembly {

// Expects `pos` on the backslash and leaves it after the last character used. `error` is written
// only on failure, so the caller must pass it in empty to tell the cases apart; a value comes back
// either way.
int read_escape(std::string_view text, std::size_t& pos, std::string& error) {
    ++pos;  // the backslash
    if (pos >= text.size()) {
        error = "escape at the end of the text";
        return 0;
    }
    const char c = text[pos++];
    switch (c) {
        case 'n':
            return '\n';
        case 't':
            return '\t';
        case 'r':
            return '\r';
        case 'a':
            return '\a';
        case 'b':
            return '\b';
        case 'f':
            return '\f';
        case 'v':
            return '\v';
        case 'e':
            return 0x1b;
        case '\\':
        case '\'':
        case '"':
        case '?':
            return c;
        case 'x': {
            int value = 0;
            std::size_t digits = 0;
            while (pos < text.size() && digit_value(text[pos]) < 16) {
                value = value * 16 + digit_value(text[pos++]);
                // Clamping at each step also keeps a long run of digits from overflowing the int:
                // \x141 goes 0x01, 0x14, then 0x141 becomes 0x100, and any further digit lands
                // there again.
                if (value > 0xFF) value = 0x100;  // kept past the bound, reported below
                ++digits;
            }
            if (digits == 0) error = "\\x without hex digits";
            if (value > 0xFF) error = "escape value past 0xff";
            return value & 0xFF;
        }
        default:
            break;
    }
    if (c >= '0' && c <= '7') {
        int value = c - '0';
        // At most three octal digits, the first already taken: \101 goes 1, 8, 65. Three digits
        // can reach 511, hence the range check after the loop.
        for (int n = 1; n < 3 && pos < text.size() && text[pos] >= '0' && text[pos] <= '7'; ++n) {
            value = value * 8 + (text[pos++] - '0');
        }
        if (value > 0xFF) error = "escape value past 0xff";
        return value & 0xFF;
    }
    error = std::string("unknown escape \\") + c;
    return c;
}

}  // namespace assembly

namespace {

using assembly::digit_value;
using assembly::is_digit;
using assembly::is_name_char;

// The digits of `digits` in `base`, or an error.
NumberLiteral convert(std::string_view digits, int base, std::size_t length) {
    NumberLiteral n;
    // Set before any check, so a failed literal still tells how far it reached.
    n.length = length;
    if (digits.empty()) {
        n.error = "number without digits";
        return n;
    }
    constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
    for (char c : digits) {
        const int d = digit_value(c);
        if (d >= base) {
            n.error = std::string("'") + c + "' is not a digit of a base-" + std::to_string(base) +
                      " number";
            return n;
        }
        // Tests before multiplying, since signed overflow is undefined. It is value * base + d <=
        // max solved for value, so the largest 64-bit signed number itself still passes.
        if (n.value > (max - d) / base) {
            n.error = "number too large";
            return n;
        }
        n.value = n.value * base + d;
    }
    return n;
}

// The length of the run of name characters from `start`.
std::size_t word_end(std::string_view text, std::size_t start) {
    while (start < text.size() && is_name_char(text[start])) ++start;
    return start;
}

}  // namespace

NumberLiteral read_number_literal(std::string_view text) {
    if (text.empty()) return {};
    const char first = text[0];
    // $1F is 31 and %101 is 5. A name character after '$' commits to a number, so a letter that is
    // no hex digit gives an error, while '$' alone gives the empty result.
    if (first == '$' || first == '%') {
        if (text.size() < 2 || !is_name_char(text[1])) return {};
        if (first == '%' && !is_digit(text[1])) return {};  // '%' then a name: the operator
        const std::size_t end = word_end(text, 1);
        return convert(text.substr(1, end - 1), first == '$' ? 16 : 2, end);
    }
    if (first == '\'') {
        NumberLiteral n;
        std::size_t pos = 1;
        if (pos >= text.size() || text[pos] == '\n') {
            n.length = pos;
            n.error = "unterminated character literal";
            return n;
        }
        if (text[pos] == '\\') {
            n.value = assembly::read_escape(text, pos, n.error);
        } else {
            // Through unsigned char, so a byte such as 0xE9 gives 233 even where char is signed.
            n.value = static_cast<unsigned char>(text[pos++]);
        }
        if (pos >= text.size() || text[pos] != '\'') {
            // Skips to the next quote so that the length covers the whole faulty literal: 'ab' has
            // length 4. An error already set by the escape is kept.
            const std::size_t close = text.find('\'', pos);
            n.length = close == std::string_view::npos ? text.size() : close + 1;
            if (n.error.empty()) {
                n.error = close == std::string_view::npos ? "unterminated character literal"
                                                          : "more than one character in a "
                                                            "character literal";
            }
            return n;
        }
        n.length = pos + 1;
        return n;
    }
    if (!is_digit(first)) return {};
    const std::size_t end = word_end(text, 0);
    const std::string_view word = text.substr(0, end);
    // The prefix is tested before the suffix, so in 0x1h the 'h' counts as a digit and is refused.
    if (word.size() >= 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) {
        return convert(word.substr(2), 16, end);
    }
    // 1Fh is 31, but the word must start with a decimal digit to get here, so FFh has to be
    // written 0FFh.
    if (word.back() == 'h' || word.back() == 'H') {
        return convert(word.substr(0, word.size() - 1), 16, end);
    }
    return convert(word, 10, end);
}

std::optional<std::int64_t> parse_number_literal(std::string_view text) {
    const NumberLiteral n = read_number_literal(text);
    // Text left over after the literal refuses the whole: 12+3 stops at length 2 of 4.
    if (!n || n.length != text.size()) return std::nullopt;
    return n.value;
}

}  // namespace tabrun
