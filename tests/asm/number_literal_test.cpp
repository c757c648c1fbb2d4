/*
 * Pins down how a number is read at the start of a text: its value, how many characters it takes
 * and why it is refused. The tests keep three outcomes apart: a literal converts to true, a text
 * that starts with none gives length 0 and an empty error, and a malformed one gives false with an
 * error and a length above 0. The last test accepts a literal only where it fills the whole text.
 */
#include <gtest/gtest.h>

#include "tabrun/assembler.hpp"

namespace tabrun {
namespace {

TEST(NumberLiteral, FormsAndWhereTheyEnd) {
    struct Case {
        const char* text;
        std::int64_t value;
        std::size_t length;
    };
    // The length stops where the literal does, so 255+1 gives 3. The closing h makes 0bh
    // hexadecimal 0x0b, not a binary prefix, and byte 0xe9 must give 233, not a sign-extended -23.
    const Case cases[] = {
        {"0", 0, 1},
        {"1234", 1234, 4},
        {"255+1", 255, 3},
        {"$1f", 0x1f, 3},
        {"$FFFF)", 0xFFFF, 5},
        {"0x1f", 0x1f, 4},
        {"0X1F", 0x1f, 4},
        {"1fh", 0x1f, 3},
        {"0ffH,", 0xff, 4},
        {"0bh", 0x0b, 3},
        {"%1010", 10, 5},
        {"%0&1", 0, 2},
        {"'a'", 'a', 3},
        {"' '", ' ', 3},
        {"'\\n'", '\n', 4},
        {"'\\''", '\'', 4},
        {"'\\x41'", 0x41, 6},
        {"'\\0'", 0, 4},
        {"'\\377'", 0xff, 6},
        {"'\xe9'", 0xe9, 3},
        {"9223372036854775807", 9223372036854775807LL, 19},
    };
    for (const Case& c : cases) {
        const NumberLiteral n = read_number_literal(c.text);
        EXPECT_TRUE(n) << c.text << ": " << n.error;
        EXPECT_EQ(n.value, c.value) << c.text;
        EXPECT_EQ(n.length, c.length) << c.text;
    }
}

TEST(NumberLiteral, TextsThatAreNoLiteral) {
    // Hexadecimal closed by h needs a leading digit, so fh is no number although 0ffH is one.
    for (const char* text : {"", "$", "$+1", "%", "%x", "x12", "fh", "_1", "-1", " 1"}) {
        const NumberLiteral n = read_number_literal(text);
        EXPECT_EQ(n.length, 0u) << text;
        EXPECT_TRUE(n.error.empty()) << text;
        EXPECT_FALSE(n) << text;
    }
}

TEST(NumberLiteral, MalformedLiteralsSayWhy) {
    struct Case {
        const char* text;
        const char* error;
        std::size_t length;
    };
    // The length covers the whole bad word, not just the part before the bad character: 0xg1 gives
    // 4, and 12z+1 gives 3.
    const Case cases[] = {
        {"12z+1", "'z' is not a digit of a base-10 number", 3},
        {"1f", "'f' is not a digit of a base-10 number", 2},
        {"0x", "number without digits", 2},
        {"0xg1", "'g' is not a digit of a base-16 number", 4},
        {"$1g", "'g' is not a digit of a base-16 number", 3},
        {"%102", "'2' is not a digit of a base-2 number", 4},
        {"9223372036854775808", "number too large", 19},
        {"$10000000000000000", "number too large", 18},
        {"'ab'", "more than one character in a character literal", 4},
        {"'a", "unterminated character literal", 2},
        {"'", "unterminated character literal", 1},
        {"'\\q'", "unknown escape \\q", 4},
        {"'\\x100'", "escape value past 0xff", 7},
        {"'\\x'", "\\x without hex digits", 4},
    };
    for (const Case& c : cases) {
        const NumberLiteral n = read_number_literal(c.text);
        EXPECT_FALSE(n) << c.text;
        EXPECT_EQ(n.error, c.error) << c.text;
        EXPECT_EQ(n.length, c.length) << c.text;
    }
}

TEST(NumberLiteral, WholeTextOnly) {
    EXPECT_EQ(parse_number_literal("$2000"), 0x2000);
    EXPECT_EQ(parse_number_literal("'x'"), 'x');
    // One trailing blank is enough to refuse an otherwise good literal.
    EXPECT_EQ(parse_number_literal("2000 "), std::nullopt);
    EXPECT_EQ(parse_number_literal("1+1"), std::nullopt);
    EXPECT_EQ(parse_number_literal("12z"), std::nullopt);
    EXPECT_EQ(parse_number_literal(""), std::nullopt);
}

}  // namespace
}  // namespace tabrun
