// Calls and returns, byte pushes and pops, the counted LOOP with REAVE, and
// SET, which prepares a CASE dispatch. Only LOOP changes the flags.
#pragma once

#include "cpu/cpu.hpp"
#include "cpu/rules.hpp"

namespace tabrun::ops {

TABRUN_OP void call(Cpu& s) {
    const std::uint16_t target = address_operand(s);
    push_address(s, s.pc);
    s.pc = target;
}

// The low five bits of the opcode, which the loop passes as the constant of
// the opcode's label, are bits 8-12 of the target.
TABRUN_OP void cal(Cpu& s, std::uint8_t opcode) {
    const auto target = word_of(static_cast<std::uint8_t>(opcode & 0x1F), operand(s));
    push_address(s, s.pc);
    s.pc = target;
}

TABRUN_OP void ret(Cpu& s) { s.pc = pop_address(s); }
TABRUN_OP void push(Cpu& s) { push_byte(s, s.iram[reg::A]); }
TABRUN_OP void pop(Cpu& s) { s.iram[reg::A] = pop_byte(s); }
TABRUN_OP void reave(Cpu& s) { s.iram[s.r] = 0; }

// Counts down the byte at the top of the stack: jumps back while it was not
// yet 0, drops it and sets C once it was.
TABRUN_OP void loop(Cpu& s) {
    const std::uint8_t counter = s.iram[s.r];
    const auto left = static_cast<std::uint8_t>(counter - 1);
    s.iram[s.r] = left;
    if (counter != 0) {
        s.carry = 0;
        s.zero = flag(left == 0);
        s.pc = backward_target(s);
    } else {
        ++s.r;
        s.carry = 1;
        s.zero = 0;
    }
}

// case_count for the next CASE, and the continuation address pushed as a
// return address, so that the selected routine's RET goes on there.
TABRUN_OP void set(Cpu& s) {
    s.case_count = operand_at(s, 3);
    push_byte(s, operand_at(s, 2));
    push_byte(s, operand_at(s, 1));
}

}  // namespace tabrun::ops
