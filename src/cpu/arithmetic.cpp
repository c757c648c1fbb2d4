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

// W at P (low byte first) with BA; Z tests all 16 bits; P then steps once, unmasked.
void adb(MachineState& s) {
    const unsigned sum = pair(s, s.p) + pair(s, reg::BA);
    set_pair(s, s.p, static_cast<std::uint16_t>(sum));
    s.carry = flag(sum > 0xFFFF);
    s.zero = flag(static_cast<std::uint16_t>(sum) == 0);
    ++s.p;
}
void sbb(MachineState& s) {
    const unsigned w = pair(s, s.p);
    const unsigned ba = pair(s, reg::BA);
    const auto difference = static_cast<std::uint16_t>(w - ba);
    set_pair(s, s.p, difference);
    s.carry = flag(w < ba);
    s.zero = flag(difference == 0);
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
