// Additions, subtractions, the 16-bit add and subtract at P, and the register
// increments and decrements.
#pragma once

#include "cpu/cpu.hpp"
#include "cpu/rules.hpp"

namespace tabrun::ops {

TABRUN_OP void adia(Cpu& s) { s.iram[reg::A] = add_rule(s, s.iram[reg::A], operand(s)); }
TABRUN_OP void sbia(Cpu& s) { s.iram[reg::A] = sub_rule(s, s.iram[reg::A], operand(s)); }
TABRUN_OP void adim(Cpu& s) { iram_at_p(s) = add_rule(s, iram_at_p(s), operand(s)); }
TABRUN_OP void sbim(Cpu& s) { iram_at_p(s) = sub_rule(s, iram_at_p(s), operand(s)); }
TABRUN_OP void adm(Cpu& s) { iram_at_p(s) = add_rule(s, iram_at_p(s), s.iram[reg::A]); }
TABRUN_OP void sbm(Cpu& s) { iram_at_p(s) = sub_rule(s, iram_at_p(s), s.iram[reg::A]); }

// The carry joins the full sum or difference, so A = 0xFF with C = 1 still carries.
TABRUN_OP void adcm(Cpu& s) { iram_at_p(s) = add_rule(s, iram_at_p(s), s.iram[reg::A] + s.carry); }
TABRUN_OP void sbcm(Cpu& s) { iram_at_p(s) = sub_rule(s, iram_at_p(s), s.iram[reg::A] + s.carry); }

// W at P (low byte first) with BA; P then steps once, unmasked, onto the high byte.
TABRUN_OP void adb(Cpu& s) {
    set_pair(s, s.p, add_word_rule(s, pair(s, s.p), pair(s, reg::BA)));
    ++s.p;
}
TABRUN_OP void sbb(Cpu& s) {
    set_pair(s, s.p, sub_word_rule(s, pair(s, s.p), pair(s, reg::BA)));
    ++s.p;
}

TABRUN_OP void inci(Cpu& s) { increment_rule(s, reg::I); }
TABRUN_OP void deci(Cpu& s) { decrement_rule(s, reg::I); }
TABRUN_OP void incj(Cpu& s) { increment_rule(s, reg::J); }
TABRUN_OP void decj(Cpu& s) { decrement_rule(s, reg::J); }
TABRUN_OP void inca(Cpu& s) { increment_rule(s, reg::A); }
TABRUN_OP void deca(Cpu& s) { decrement_rule(s, reg::A); }
TABRUN_OP void incb(Cpu& s) { increment_rule(s, reg::B); }
TABRUN_OP void decb(Cpu& s) { decrement_rule(s, reg::B); }
TABRUN_OP void inck(Cpu& s) { increment_rule(s, reg::K); }
TABRUN_OP void deck(Cpu& s) { decrement_rule(s, reg::K); }
TABRUN_OP void incl(Cpu& s) { increment_rule(s, reg::L); }
TABRUN_OP void decl(Cpu& s) { decrement_rule(s, reg::L); }
TABRUN_OP void incm(Cpu& s) { increment_rule(s, reg::M); }
TABRUN_OP void decm(Cpu& s) { decrement_rule(s, reg::M); }
TABRUN_OP void incn(Cpu& s) { increment_rule(s, reg::N); }
TABRUN_OP void decn(Cpu& s) { decrement_rule(s, reg::N); }

}  // namespace tabrun::ops
