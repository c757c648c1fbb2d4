// Additions, subtractions, the 16-bit add and subtract at P, and the register
// increments and decrements.
#include "cpu/handlers.hpp"
#include "cpu/rules.hpp"

namespace tabrun::ops {

void adia(MachineState& s) { s.iram[reg::A] = add_rule(s, s.iram[reg::A], operand(s)); }
void sbia(MachineState& s) { s.iram[reg::A] = sub_rule(s, s.iram[reg::A], operand(s)); }
void adim(MachineState& s) { iram_at_p(s) = add_rule(s, iram_at_p(s), operand(s)); }
void sbim(MachineState& s) { iram_at_p(s) = sub_rule(s, iram_at_p(s), operand(s)); }
void adm(MachineState& s) { iram_at_p(s) = add_rule(s, iram_at_p(s), s.iram[reg::A]); }
void sbm(MachineState& s) { iram_at_p(s) = sub_rule(s, iram_at_p(s), s.iram[reg::A]); }

// The carry joins the full sum or difference, so A = 0xFF with C = 1 still carries.
void adcm(MachineState& s) { iram_at_p(s) = add_rule(s, iram_at_p(s), s.iram[reg::A] + s.carry); }
void sbcm(MachineState& s) { iram_at_p(s) = sub_rule(s, iram_at_p(s), s.iram[reg::A] + s.carry); }

// W at P (low byte first) with BA; P then steps once, unmasked, onto the high byte.
void adb(MachineState& s) {
    set_pair(s, s.p, add_word_rule(s, pair(s, s.p), pair(s, reg::BA)));
    ++s.p;
}
void sbb(MachineState& s) {
    set_pair(s, s.p, sub_word_rule(s, pair(s, s.p), pair(s, reg::BA)));
    ++s.p;
}

void inci(MachineState& s) { increment_rule(s, reg::I); }
void deci(MachineState& s) { decrement_rule(s, reg::I); }
void incj(MachineState& s) { increment_rule(s, reg::J); }
void decj(MachineState& s) { decrement_rule(s, reg::J); }
void inca(MachineState& s) { increment_rule(s, reg::A); }
void deca(MachineState& s) { decrement_rule(s, reg::A); }
void incb(MachineState& s) { increment_rule(s, reg::B); }
void decb(MachineState& s) { decrement_rule(s, reg::B); }
void inck(MachineState& s) { increment_rule(s, reg::K); }
void deck(MachineState& s) { decrement_rule(s, reg::K); }
void incl(MachineState& s) { increment_rule(s, reg::L); }
void decl(MachineState& s) { decrement_rule(s, reg::L); }
void incm(MachineState& s) { increment_rule(s, reg::M); }
void decm(MachineState& s) { decrement_rule(s, reg::M); }
void incn(MachineState& s) { increment_rule(s, reg::N); }
void decn(MachineState& s) { decrement_rule(s, reg::N); }

}  // namespace tabrun::ops
