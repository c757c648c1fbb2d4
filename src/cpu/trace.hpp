// The instruction trace: one line per traced instruction, showing the state
// before it runs, optionally followed by a dump of internal RAM.
#pragma once

#include <cstdint>

#include "cpu/machine_state.hpp"

namespace tabrun {

// Whether the instruction at pc is traced under the current trace options.
inline bool trace_due(const MachineState& s) {
    return s.trace_flags != 0 &&
           ((s.trace_flags & trace_bit::all_addresses) != 0 || s.pc >= 0x2000);
}

// Writes the trace line of opcode `op` at pc, and the RAM dump when asked.
// Kept out of line: it is the slow path.
void trace_instruction(const MachineState& s, std::uint8_t op);

// Formats the trace line of `op` at pc into `out` and returns the end.
// Needs room for trace_line_max bytes.
inline constexpr int trace_line_max = 80;
char* format_trace_line(char* out, const MachineState& s, std::uint8_t op);

// Formats the dump of iram[0x00..0x5E] with its newline; needs ram_dump_size bytes.
inline constexpr int ram_dump_size = 95 * 3 + 1;
char* format_ram_dump(char* out, const MachineState& s);

}  // namespace tabrun
