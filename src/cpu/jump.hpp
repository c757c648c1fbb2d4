// Relative and absolute jumps, and the CASE table dispatch. None of these
// changes the flags; only a taken relative jump writes internal RAM.
#pragma once

#include "cpu/cpu.hpp"
#include "cpu/rules.hpp"

namespace tabrun::ops {

namespace {

inline void jump_forward_if(Cpu& s, bool taken) {
    if (taken) relative_jump(s, forward_target(s));
}
inline void jump_backward_if(Cpu& s, bool taken) {
    if (taken) relative_jump(s, backward_target(s));
}
inline void jump_absolute_if(Cpu& s, bool taken) {
    if (taken) s.pc = address_operand(s);
}

}  // namespace

TABRUN_OP void jrnzp(Cpu& s) { jump_forward_if(s, s.zero == 0); }
TABRUN_OP void jrnzm(Cpu& s) { jump_backward_if(s, s.zero == 0); }
TABRUN_OP void jrncp(Cpu& s) { jump_forward_if(s, s.carry == 0); }
TABRUN_OP void jrncm(Cpu& s) { jump_backward_if(s, s.carry == 0); }
TABRUN_OP void jrp(Cpu& s) { jump_forward_if(s, true); }
TABRUN_OP void jrm(Cpu& s) { jump_backward_if(s, true); }
TABRUN_OP void jrzp(Cpu& s) { jump_forward_if(s, s.zero != 0); }
TABRUN_OP void jrzm(Cpu& s) { jump_backward_if(s, s.zero != 0); }
TABRUN_OP void jrcp(Cpu& s) { jump_forward_if(s, s.carry != 0); }
TABRUN_OP void jrcm(Cpu& s) { jump_backward_if(s, s.carry != 0); }

TABRUN_OP void jpnz(Cpu& s) { jump_absolute_if(s, s.zero == 0); }
TABRUN_OP void jpnc(Cpu& s) { jump_absolute_if(s, s.carry == 0); }
TABRUN_OP void jpz(Cpu& s) { jump_absolute_if(s, s.zero != 0); }
TABRUN_OP void jpc(Cpu& s) { jump_absolute_if(s, s.carry != 0); }
TABRUN_OP void jp(Cpu& s) { jump_absolute_if(s, true); }

// Runs with pc at its own opcode. The table after it holds case_count + 1
// entries of (value, target high, target low) and then the default target;
// the first entry whose value equals A wins.
TABRUN_OP void case_(Cpu& s) {
    // The memory base by value: a lambda holding a reference to the view
    // would make the compiler keep the whole view, pc included, in memory.
    const auto word_at = [memory = s.memory](std::uint16_t at) {
        return tabrun::word_at(memory, at);
    };
    const std::uint8_t a = s.iram[reg::A];
    std::uint16_t entry = static_cast<std::uint16_t>(s.pc + 1);
    for (unsigned n = s.case_count + 1u; n > 0; --n) {
        if (s.memory[entry] == a) {
            s.pc = word_at(static_cast<std::uint16_t>(entry + 1));
            return;
        }
        entry = static_cast<std::uint16_t>(entry + 3);
    }
    s.pc = word_at(entry);
}

}  // namespace tabrun::ops
