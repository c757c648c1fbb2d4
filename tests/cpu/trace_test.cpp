// The trace line and RAM dump formats, byte for byte.
#include "tabrun/trace.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <sstream>
#include <string>

#include "support/machine_fixture.hpp"
#include "tabrun/machine.hpp"
#include "tabrun/streams.hpp"
#include "tabrun/tool/hex.hpp"

namespace tabrun::testing {
namespace {

std::string trace_line(const MachineState& s) {
    char buffer[trace_line_max];
    // The formatter returns the number of characters it wrote, and the string takes its length
    // from that, so the buffer needs no terminating zero.
    return std::string(buffer, format_trace_line(buffer, s));
}

TEST(Trace, DocumentedLines) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> code;
        // Fields left out keep the values set before it is applied, so a case without a pc runs at
        // 2000.
        StateChange state;
        const char* line;
    };
    // The operand field is seven characters wide: SET's 03 2040 fills it, and shorter operands are
    // padded with spaces. CASE shows the length 255 and no operand bytes.
    const Case cases[] = {
        {"LII", {0x00, 0x05}, {}, "2000: 00 05     (2) p:00 q:00 r:00 dp:0000 f:00 LII\n"},
        {"CALL",
         {0x78, 0x20, 0x40},
         {.pc = 0x2008, .r = 0x5D, .zero = 1},
         "2008: 78 2040   (3) p:00 q:00 r:5d dp:0000 f:01 CALL\n"},
        {"SET",
         {0x7A, 0x03, 0x20, 0x40},
         {.pc = 0x2002, .dp = 0x1234, .p = 0x0C, .q = 0x02, .r = 0x5B, .carry = 1},
         "2002: 7a 03 2040(4) p:0c q:02 r:5b dp:1234 f:10 SET\n"},
        {"CASE",
         {0x69},
         {.pc = 0x2005, .r = 0x5D, .zero = 1},
         "2005: 69        (255) p:00 q:00 r:5d dp:0000 f:01 CASE\n"},
        {"LP", {0xA3}, {.p = 0xFF}, "2000: a3        (1) p:ff q:00 r:00 dp:0000 f:00 LP\n"},
        {"operand wraps at 0xFFFF",
         {0x79, 0xAB, 0xCD},
         {.pc = 0xFFFE},
         "fffe: 79 abcd   (3) p:00 q:00 r:00 dp:0000 f:00 JP\n"},
        {"REAVE",
         {0xD8},
         {.dp = 0xFFFF, .carry = 1, .zero = 1},
         "2000: d8        (1) p:00 q:00 r:00 dp:ffff f:11 REAVE\n"},
        {"undefined", {0x16}, {}, "2000: 16        (1) p:00 q:00 r:00 dp:0000 f:00 ERR\n"},
    };
    for (const Case& c : cases) {
        MachineState s = fresh_machine();
        s.pc = 0x2000;
        apply(s, c.state);
        // Uses the pc after the change, so it must come after apply. In the wrapping case 79 goes
        // to FFFE, AB to FFFF and CD to 0000.
        place(s, s.pc, c.code);
        EXPECT_EQ(trace_line(s), c.line) << c.name;
    }
}

TEST(Trace, RamDumpShowsBytes0To5E) {
    MachineState s = fresh_machine();
    // With each byte equal to its index, a skipped or misplaced byte shows in the dump.
    for (int i = 0; i < 256; ++i) s.iram[i] = static_cast<std::uint8_t>(i);
    char buffer[ram_dump_size];
    const std::string dump(buffer, format_ram_dump(buffer, s));
    std::string expected;
    const char* digits = "0123456789abcdef";
    // The high digit comes first: the last index, 94, is 5E and gives 5, e and a space.
    for (int i = 0; i < 95; ++i) expected += std::string{digits[i >> 4], digits[i & 15], ' '};
    EXPECT_EQ(dump, expected + "\n");
}

// Checks both sides of the limit: with tracing on, 1FFF is not due and 2000 is, and all_addresses
// lifts the limit so that 0000 is due as well.
TEST(Trace, ConditionFollowsTheOptionBits) {
    MachineState s = fresh_machine();
    s.pc = 0x1FFF;
    EXPECT_FALSE(trace_due(s.trace_flags, s.pc));
    s.trace_flags = trace_bit::on;
    EXPECT_FALSE(trace_due(s.trace_flags, s.pc));
    s.pc = 0x2000;
    EXPECT_TRUE(trace_due(s.trace_flags, s.pc));
    s.pc = 0x0000;
    s.trace_flags = trace_bit::on | trace_bit::all_addresses;
    EXPECT_TRUE(trace_due(s.trace_flags, s.pc));
}

// The loop traces exactly the instructions from traced_from(flags) up: two
// NOPs below 2000 and the power-off from 2000, run under each option.
TEST(Trace, TheLoopTracesFromWhereTheRuleSays) {
    const struct {
        std::uint16_t flags;
        // The first address traced. memory_size is above any pc, so it stands for no tracing at
        // all.
        std::uint32_t from;
    } cases[] = {
        {0, memory_size},
        {trace_bit::on, 0x2000},
        {trace_bit::on | trace_bit::ram_dump, 0x2000},
        {trace_bit::on | trace_bit::all_addresses, 0},
        {trace_bit::on | trace_bit::label_table, 0x2000},
        {0xFFFF, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(traced_from(c.flags), c.from) << c.flags;
        std::string text;
        StringOutput out(text);
        StringInput in("");
        Machine machine(out, in);
        MachineState& s = machine.state();
        const std::uint8_t program[] = {0x4D, 0x4D, 0x12, 0x5F, 0x02, 0x08, 0xDB, 0xDF};
        // Starting at 1FFE puts the two NOPs just below 2000 and the first power-off instruction
        // exactly on it.
        std::copy(std::begin(program), std::end(program), &s.memory[0x1FFE]);
        s.pc = 0x1FFE;
        s.trace_flags = c.flags;
        EXPECT_EQ(machine.run().reason, StopReason::power_off);
        // The text is read only after this, so that nothing is still waiting in the output.
        out.flush();
        std::string traced;
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) {
            // Picks the trace lines out of the output by the colon after four digits. A RAM dump
            // line has a hex digit at that position, so it is passed over.
            if (line.size() > 5 && line[4] == ':') traced += line.substr(0, 4) + ' ';
        }
        std::string expected;
        // The addresses at which the six instructions start. From 2000 on, the expected text is
        // 2000 2002 2004 2005, each followed by a space.
        for (const std::uint32_t pc : {0x1FFE, 0x1FFF, 0x2000, 0x2002, 0x2004, 0x2005}) {
            if (pc >= c.from) expected += hex4(pc) + ' ';
        }
        EXPECT_EQ(traced, expected) << c.flags;
    }
}

}  // namespace
}  // namespace tabrun::testing
