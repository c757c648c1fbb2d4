// The execution loop: fetch, trace when asked, advance pc, dispatch.
#pragma once

#include <array>
#include <cstdint>

#include "cpu/instruction_table.hpp"
#include "cpu/machine_state.hpp"
#include "cpu/trace.hpp"

namespace tabrun {

namespace detail {

// The two columns of instruction_table that every turn reads, kept compact.
inline constexpr std::array<Handler, 256> hot_handlers = [] {
    std::array<Handler, 256> column{};
    for (std::size_t i = 0; i < column.size(); ++i) column[i] = instruction_table[i].handler;
    return column;
}();

// How far the loop moves pc before the handler runs: the length, or 0 for CASE.
// As wide as pc itself, so that the step is one 16-bit add from the table.
inline constexpr std::array<std::uint16_t, 256> pc_advance = [] {
    std::array<std::uint16_t, 256> column{};
    for (std::size_t i = 0; i < column.size(); ++i) {
        const std::uint16_t length = instruction_table[i].length;
        column[i] = length == sets_own_pc ? 0 : length;
    }
    return column;
}();

}  // namespace detail

// One turn of the loop on `s`: the instruction at pc, with its trace line
// when the trace options ask for one. Exits of the process (power-off,
// undefined opcode, fatal load errors) leave through exit_process.
inline void step(MachineState& s) {
    const std::uint8_t op = s.memory[s.pc];
    if (trace_due(s)) [[unlikely]]
        trace_instruction(s, op);
    s.pc = static_cast<std::uint16_t>(s.pc + detail::pc_advance[op]);
    detail::hot_handlers[op](s);
}

// Runs instructions from pc for ever; the process ends inside a handler.
[[noreturn]] void run_machine(MachineState& s);

}  // namespace tabrun
