// The hex source reader at its limits, in-process: long lines read in pieces,
// NUL bytes, quotes left open at the end of the file, long label names and a
// hundred thousand labels; the bytes stored and nothing else changed.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "image/hex_source.hpp"
#include "support/hex_load_fixture.hpp"

namespace tabrun::testing {
namespace {

using namespace std::string_literals;

struct Case {
    const char* name;
    std::string text;
    std::vector<Stored> stored;
};

Bytes repeat(std::size_t n, std::uint8_t byte) { return Bytes(n, byte); }

std::string repeat_text(std::size_t n, const std::string& piece) {
    std::string text;
    for (std::size_t i = 0; i < n; ++i) text += piece;
    return text;
}

class HexSourceLimits : public HexLoadTest {
  protected:
    bool load(const std::string& text) {
        write_file("t.hex", text);
        return load_hex_source(state_, false, "t.hex").loaded;
    }
};

TEST_F(HexSourceLimits, LinePiecesNulBytesQuotesAndLongNames) {
    const std::string n200(200, 'n');
    const Case cases[] = {
        // 1,100 hex digits: the first piece holds 1,023, so its last digit has
        // no partner; the second piece starts with the low digit of a pair.
        {"hex pairs across a piece boundary",
         ".addr:3000\n" + repeat_text(550, "AB") + "\n",
         {{0x3000, repeat(511, 0xAB) + repeat(38, 0xBA)}}},
        {"a NUL inside a quote ends the quote and the line",
         "'ab\0cd' 12\n34\n"s,
         {{0, {0x61, 0x62, 0x34}}}},
        {"a file of NUL bytes stores nothing", "\0\0\0\n\0"s, {}},
        {"a quote open at the end of the file takes nothing more",
         "12 'xyz",
         {{0, {0x12, 0x78, 0x79, 0x7A}}}},
        {"a lone quote at the end of the file stores nothing", "12 '", {{0, {0x12}}}},
        {"a label name of 200 characters is compared whole",
         ".addr:2345 :" + n200 + " .addr:0 H" + n200 + " L" + n200 + " *" + n200.substr(0, 199) +
             "\n",
         {{0, {0x23, 0x45, 0x00, 0x00}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        state_ = filled_machine();
        const MachineState expected = with_bytes(state_, c.stored);
        EXPECT_TRUE(load(c.text));
        EXPECT_EQ(output(), "");
        EXPECT_TRUE(same_state(expected, state_));
    }
}

TEST_F(HexSourceLimits, AHundredThousandLabels) {
    // Labels l0 to l99999, each given its number modulo 65,536 with .equ:,
    // then l0 once more (the first definition still counts), then references.
    constexpr int count = 100000;
    std::string text;
    char line[48];
    for (int i = 0; i < count; ++i) {
        std::snprintf(line, sizeof line, ":l%d .equ:%x\n", i, i & 0xFFFF);
        text += line;
    }
    text += ":l0 .equ:ffff\n.addr:10 *l0 *l1 *l65535 *l65536 *l99999 *l100000\n";
    state_.trace_flags = trace_bit::label_table;
    EXPECT_TRUE(load(text));
    const std::string table = output();
    EXPECT_EQ(std::count(table.begin(), table.end(), '\n'), count + 1);
    EXPECT_TRUE(table.starts_with("l0               0000\nl1               0001\n"));
    EXPECT_TRUE(table.ends_with("l99999           869f\nl0               ffff\n"));
    const Bytes values = {0x00, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x86, 0x9F, 0x00, 0x00};
    EXPECT_TRUE(std::equal(values.begin(), values.end(), state_.memory.get() + 0x10));
}

}  // namespace
}  // namespace tabrun::testing
