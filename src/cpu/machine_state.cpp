/*
 * Gives a machine state its zeroed external memory and makes deep copies of a state.
 */
#include "tabrun/machine_state.hpp"

#include <cstring>
#include <new>

namespace tabrun {

bool allocate_memory(MachineState& state) {
    // The nothrow form returns null on failure, so the caller gets false and memory stays null.
    state.memory.reset(new (std::nothrow) std::uint8_t[memory_size]);
    if (!state.memory) return false;
    std::memset(state.memory.get(), 0, memory_size);
    return true;
}

MachineState copy_state(const MachineState& state) {
    MachineState copy;
    copy.pc = state.pc, copy.dp = state.dp, copy.trace_flags = state.trace_flags;
    copy.p = state.p, copy.q = state.q, copy.r = state.r, copy.case_count = state.case_count;
    copy.carry = state.carry, copy.zero = state.zero;
    std::memcpy(copy.iram, state.iram, sizeof copy.iram);
    // A state without memory yields a copy without it; this allocation throws on failure.
    if (state.memory) {
        copy.memory.reset(new std::uint8_t[memory_size]);
        std::memcpy(copy.memory.get(), state.memory.get(), memory_size);
    }
    return copy;
}

}  // namespace tabrun
