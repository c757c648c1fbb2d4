#include "cpu/execution.hpp"

namespace tabrun {

namespace {

// One untraced turn: fetch, step pc past the instruction, run its handler.
// `memory` is the state's own block, held in a register by the caller.
inline void untraced_turn(MachineState& s, const std::uint8_t* memory) {
    const std::uint8_t op = memory[s.pc];
    s.pc = static_cast<std::uint16_t>(s.pc + detail::pc_advance[op]);
    detail::hot_handlers[op](s);
}

}  // namespace

void run_machine(MachineState& s) {
    // trace_flags is fixed once the command line has been read, so the
    // untraced loop needs no trace test at all. Two turns a pass save the
    // jump back on every other instruction.
    if (s.trace_flags == 0) {
        const std::uint8_t* const memory = s.memory.get();
        for (;;) {
            untraced_turn(s, memory);
            untraced_turn(s, memory);
        }
    }
    for (;;) step(s);
}

}  // namespace tabrun
