// The assembler's number syntax, shared with every tool that reads numbers
// as tabasm does (tabdbg's expressions among them).
//
//   tabrun::NumberLiteral n = tabrun::read_number_literal("$1f+2");
//   n.value;   // 31
//   n.length;  // 3: the literal ends before '+'
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The library's interface: what a shared libtabrun exports.
#pragma GCC visibility push(default)

namespace tabrun {

// A number literal at the start of a text, in one of the forms
//   1234   decimal
//   $1f    0x1f   1fh   hexadecimal (the h form starts with a decimal digit: 0ffh)
//   %1010  binary
//   'a'    a character, with C's escapes ('\n', '\x41', '\0', '\'' ...)
// Letters in digits and suffixes may be of either case. A lone '$' is not a
// literal (the assembler reads it as the current address).
struct NumberLiteral {
    std::int64_t value = 0;
    // The characters the literal takes, 0 when the text does not start with
    // one. A literal ends where a character that cannot continue it begins.
    std::size_t length = 0;
    // When the text starts like a literal but is not a valid one ("12z",
    // "0x", "%102", "'ab'", a value past 2^63 - 1): why; `length` then covers
    // the malformed word.
    std::string error;

    explicit operator bool() const { return length != 0 && error.empty(); }
};

NumberLiteral read_number_literal(std::string_view text);

// The whole of `text` as one literal, or nothing.
std::optional<std::int64_t> parse_number_literal(std::string_view text);

}  // namespace tabrun
#pragma GCC visibility pop
