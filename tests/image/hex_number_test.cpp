/*
 * Pins down how parse_hex_number reads text: one optional $ or & prefix, then digits of either
 * case up to the first other character; only the low 16 bits stay, so 12345 gives 0x2345.
 */
#include <gtest/gtest.h>

#include "tabrun/loaders.hpp"

namespace tabrun {
namespace {

TEST(ParseHexNumber, Forms) {
    struct Case {
        const char* text;
        std::uint16_t value;
    };
    const Case cases[] = {
        {"2000", 0x2000},  {"$2000", 0x2000}, {"&2000", 0x2000}, {"2000xyz", 0x2000},
        {"g", 0},          {"", 0},           {"$", 0},          {"$$12", 0},
        {"12345", 0x2345}, {"aBcD", 0xABCD},  {"fFfF0", 0xFFF0}, {"8", 0x0008},
        {"-1", 0},         {" 12", 0},        {"&$1", 0},        {"0012", 0x0012},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parse_hex_number(c.text), c.value) << '"' << c.text << '"';
}

}  // namespace
}  // namespace tabrun
