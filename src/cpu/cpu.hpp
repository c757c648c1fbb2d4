// The view of the machine that the instruction handlers work on: pc and the
// memory base by value, so that the loop keeps them in registers, and the
// rest of the MachineState by reference. Every handler is inlined at its
// opcode's label in the loop, which is what lets the view live in registers.
#pragma once

#include <cstdint>

#include "tabrun/machine_state.hpp"
#include "tabrun/processor.hpp"

// Handlers and the rules they share are always inlined into the loop.
#define TABRUN_OP [[gnu::always_inline]] inline

namespace tabrun {

struct Cpu {
    explicit Cpu(MachineState& s, Host& h)
        : pc(s.pc),
          memory(s.memory.get()),
          dp(s.dp),
          p(s.p),
          q(s.q),
          r(s.r),
          case_count(s.case_count),
          carry(s.carry),
          zero(s.zero),
          iram(s.iram),
          state(s),
          host(h) {}

    std::uint16_t pc;
    std::uint8_t* const memory;
    std::uint16_t& dp;
    std::uint8_t& p;
    std::uint8_t& q;
    std::uint8_t& r;
    std::uint8_t& case_count;
    std::uint8_t& carry;
    std::uint8_t& zero;
    std::uint8_t (&iram)[iram_size];
    MachineState& state;
    Host& host;
    StopReason stop = StopReason::step_limit;  // set by a handler that ends the run

    // pc back into the state before anything outside the handlers reads it,
    // and from it afterwards.
    void store_pc() { state.pc = pc; }
    void load_pc() { pc = state.pc; }
};

// --- accessors shared by the handlers -----------------------------------------------------

TABRUN_OP std::uint8_t& mem(Cpu& s, std::uint16_t address) { return s.memory[address]; }

// 16-bit pair in internal RAM, low byte at `index`; the high byte wraps to 0x00 after 0xFF.
TABRUN_OP std::uint16_t pair(const Cpu& s, std::uint8_t index) {
    return static_cast<std::uint16_t>(s.iram[index] | s.iram[static_cast<std::uint8_t>(index + 1)]
                                                          << 8);
}
TABRUN_OP void set_pair(Cpu& s, std::uint8_t index, std::uint16_t value) {
    s.iram[index] = static_cast<std::uint8_t>(value);
    s.iram[static_cast<std::uint8_t>(index + 1)] = static_cast<std::uint8_t>(value >> 8);
}

// Operand bytes, found behind the opcode once the loop has advanced pc.
TABRUN_OP std::uint8_t operand(const Cpu& s) {
    return s.memory[static_cast<std::uint16_t>(s.pc - 1)];
}
TABRUN_OP std::uint8_t operand_at(const Cpu& s, int back) {
    return s.memory[static_cast<std::uint16_t>(s.pc - back)];
}
// The 16-bit address of a length-3 instruction, high byte next to the opcode.
TABRUN_OP std::uint16_t address_operand(const Cpu& s) {
    return word_of(operand_at(s, 2), operand_at(s, 1));
}

TABRUN_OP std::uint8_t& iram_at_p(Cpu& s) { return s.iram[s.p]; }
TABRUN_OP std::uint8_t& mem_at_dp(Cpu& s) { return s.memory[s.dp]; }

}  // namespace tabrun
