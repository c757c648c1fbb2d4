// The trace formatter against snprintf with the documented format strings:
// for every opcode, at addresses that wrap and with registers and flags
// varied, the two give the same bytes; and the RAM dump likewise.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "tabrun/instruction_table.hpp"
#include "tabrun/machine_state.hpp"
#include "tabrun/trace.hpp"

namespace tabrun::testing {
namespace {

// The documented way: the operand text by length, then one snprintf.
std::string documented_trace_line(const MachineState& s) {
    const auto at = [&s](int offset) {
        return s.memory[static_cast<std::uint16_t>(s.pc + offset)];
    };
    const std::uint8_t op = at(0);
    const InstructionEntry& row = instruction_table[op];
    char operand[16] = "";
    if (row.length == 2) std::snprintf(operand, sizeof operand, "%02x", at(1));
    if (row.length == 3) std::snprintf(operand, sizeof operand, "%02x%02x", at(1), at(2));
    if (row.length == 4)
        std::snprintf(operand, sizeof operand, "%02x %02x%02x", at(1), at(2), at(3));
    char line[trace_line_max + 1];
    const int n = std::snprintf(
        line, sizeof line, "%04x: %02x %-7s(%d) p:%02x q:%02x r:%02x dp:%04x f:%d%d %s\n", s.pc, op,
        operand, row.length, s.p, s.q, s.r, s.dp, s.carry, s.zero, row.mnemonic);
    return std::string(line, static_cast<std::size_t>(n));
}

std::string documented_ram_dump(const MachineState& s) {
    std::string text;
    char item[4];
    for (int i = 0; i < 95; ++i) {
        std::snprintf(item, sizeof item, "%02x ", s.iram[i]);
        text += item;
    }
    return text + '\n';
}

TEST(TraceFormat, EqualsSnprintfForEveryOpcode) {
    MachineState s;
    allocate_memory(s);
    std::uint32_t seed = 12345;
    const auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return static_cast<std::uint8_t>(seed >> 16);
    };
    for (std::uint32_t a = 0; a < memory_size; ++a) s.memory[a] = next();
    for (auto& byte : s.iram) byte = next();
    // At the top of memory the operand bytes wrap to address 0.
    const std::uint16_t places[] = {0x0000, 0x2000, 0x7FFF, 0xFFFD, 0xFFFF};
    char buffer[trace_line_max];
    char dump[ram_dump_size];
    int i = 0;
    for (const std::uint16_t pc : places) {
        for (int op = 0; op < 256; ++op, ++i) {
            s.pc = pc;
            s.memory[pc] = static_cast<std::uint8_t>(op);
            s.p = next();
            s.q = next();
            s.r = next();
            s.dp = static_cast<std::uint16_t>(next() << 8 | next());
            s.carry = static_cast<std::uint8_t>(i & 1);
            s.zero = static_cast<std::uint8_t>(i >> 1 & 1);
            s.iram[i % 95] = next();
            ASSERT_EQ(std::string(buffer, format_trace_line(buffer, s)), documented_trace_line(s))
                << "opcode " << op << " at " << pc;
            ASSERT_EQ(std::string(dump, format_ram_dump(dump, s)), documented_ram_dump(s));
        }
    }
}

}  // namespace
}  // namespace tabrun::testing
