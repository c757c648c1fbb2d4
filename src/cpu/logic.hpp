// AND, OR, tests and compares, the flag instructions and the rotations of A
// through the carry.
#pragma once

#include "cpu/cpu.hpp"
#include "cpu/rules.hpp"

namespace tabrun::ops {

TABRUN_OP void ania(Cpu& s) { s.iram[reg::A] = logic_rule(s, s.iram[reg::A] & operand(s)); }
TABRUN_OP void oria(Cpu& s) { s.iram[reg::A] = logic_rule(s, s.iram[reg::A] | operand(s)); }
TABRUN_OP void anim(Cpu& s) { iram_at_p(s) = logic_rule(s, iram_at_p(s) & operand(s)); }
TABRUN_OP void orim(Cpu& s) { iram_at_p(s) = logic_rule(s, iram_at_p(s) | operand(s)); }
TABRUN_OP void anma(Cpu& s) { iram_at_p(s) = logic_rule(s, iram_at_p(s) & s.iram[reg::A]); }
TABRUN_OP void orma(Cpu& s) { iram_at_p(s) = logic_rule(s, iram_at_p(s) | s.iram[reg::A]); }
TABRUN_OP void anid(Cpu& s) {
    mem_at_dp(s) = logic_rule(s, mem_at_dp(s) & operand(s));
    copy_below_stack_rule(s);
}
TABRUN_OP void orid(Cpu& s) {
    mem_at_dp(s) = logic_rule(s, mem_at_dp(s) | operand(s));
    copy_below_stack_rule(s);
}

TABRUN_OP void tsia(Cpu& s) { test_rule(s, s.iram[reg::A], operand(s)); }
TABRUN_OP void tsim(Cpu& s) { test_rule(s, iram_at_p(s), operand(s)); }
TABRUN_OP void tsma(Cpu& s) { test_rule(s, iram_at_p(s), s.iram[reg::A]); }
TABRUN_OP void tsid(Cpu& s) {
    test_rule(s, mem_at_dp(s), operand(s));
    copy_below_stack_rule(s);
}
TABRUN_OP void cpia(Cpu& s) { compare_rule(s, s.iram[reg::A], operand(s)); }
TABRUN_OP void cpim(Cpu& s) { compare_rule(s, iram_at_p(s), operand(s)); }
TABRUN_OP void cpma(Cpu& s) { compare_rule(s, iram_at_p(s), s.iram[reg::A]); }
TABRUN_OP void sz(Cpu& s) {
    copy_below_stack_rule(s);
    s.zero = 1;
}

// SC and RC both set Z; RZ steps over its unused operand through its length.
TABRUN_OP void sc(Cpu& s) {
    s.carry = 1;
    s.zero = 1;
}
TABRUN_OP void rc(Cpu& s) {
    s.carry = 0;
    s.zero = 1;
}
TABRUN_OP void rz(Cpu& s) { s.zero = 0; }

// Nine-bit rotations of C and A; Z is kept.
TABRUN_OP void sr(Cpu& s) {
    const std::uint8_t a = s.iram[reg::A];
    s.iram[reg::A] = static_cast<std::uint8_t>(a >> 1 | s.carry << 7);
    s.carry = a & 1;
}
TABRUN_OP void sl(Cpu& s) {
    const std::uint8_t a = s.iram[reg::A];
    s.iram[reg::A] = static_cast<std::uint8_t>(a << 1 | s.carry);
    s.carry = a >> 7;
}

}  // namespace tabrun::ops
