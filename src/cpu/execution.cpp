#include "cpu/execution.hpp"

namespace tabrun {

void run_machine(MachineState& s) {
    // trace_flags is fixed once the command line has been read, so the
    // untraced loop needs no trace test at all.
    if (s.trace_flags == 0) {
        const std::uint8_t* const memory = s.memory.get();
        for (;;) {
            const std::uint8_t op = memory[s.pc];
            s.pc = static_cast<std::uint16_t>(s.pc + detail::pc_advance[op]);
            detail::hot_handlers[op](s);
        }
    }
    for (;;) {
        const std::uint8_t op = s.memory[s.pc];
        trace_if_due(s, op);
        s.pc = static_cast<std::uint16_t>(s.pc + detail::pc_advance[op]);
        detail::hot_handlers[op](s);
    }
}

}  // namespace tabrun
