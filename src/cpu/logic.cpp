// AND, OR, tests and compares, the flag instructions and the rotations of A
// through the carry.
#include "cpu/handlers.hpp"
#include "cpu/rules.hpp"

namespace tabrun::ops {

void ania(MachineState& s) { s.iram[reg::A] = logic_rule(s, s.iram[reg::A] & operand(s)); }
void oria(MachineState& s) { s.iram[reg::A] = logic_rule(s, s.iram[reg::A] | operand(s)); }
void anim(MachineState& s) { iram_at_p(s) = logic_rule(s, iram_at_p(s) & operand(s)); }
void orim(MachineState& s) { iram_at_p(s) = logic_rule(s, iram_at_p(s) | operand(s)); }
void anma(MachineState& s) { iram_at_p(s) = logic_rule(s, iram_at_p(s) & s.iram[reg::A]); }
void orma(MachineState& s) { iram_at_p(s) = logic_rule(s, iram_at_p(s) | s.iram[reg::A]); }
void anid(MachineState& s) {
    mem_at_dp(s) = logic_rule(s, mem_at_dp(s) & operand(s));
    stack_slot_copy(s);
}
void orid(MachineState& s) {
    mem_at_dp(s) = logic_rule(s, mem_at_dp(s) | operand(s));
    stack_slot_copy(s);
}

void tsia(MachineState& s) { test_rule(s, s.iram[reg::A], operand(s)); }
void tsim(MachineState& s) { test_rule(s, iram_at_p(s), operand(s)); }
void tsma(MachineState& s) { test_rule(s, iram_at_p(s), s.iram[reg::A]); }
void tsid(MachineState& s) {
    test_rule(s, mem_at_dp(s), operand(s));
    stack_slot_copy(s);
}
void cpia(MachineState& s) { compare_rule(s, s.iram[reg::A], operand(s)); }
void cpim(MachineState& s) { compare_rule(s, iram_at_p(s), operand(s)); }
void cpma(MachineState& s) { compare_rule(s, iram_at_p(s), s.iram[reg::A]); }
void sz(MachineState& s) {
    stack_slot_copy(s);
    s.zero = 1;
}

// SC and RC both set Z; RZ steps over its unused operand through its length.
void sc(MachineState& s) {
    s.carry = 1;
    s.zero = 1;
}
void rc(MachineState& s) {
    s.carry = 0;
    s.zero = 1;
}
void rz(MachineState& s) { s.zero = 0; }

// Nine-bit rotations of C and A; Z is kept.
void sr(MachineState& s) {
    const std::uint8_t a = s.iram[reg::A];
    s.iram[reg::A] = static_cast<std::uint8_t>(a >> 1 | s.carry << 7);
    s.carry = a & 1;
}
void sl(MachineState& s) {
    const std::uint8_t a = s.iram[reg::A];
    s.iram[reg::A] = static_cast<std::uint8_t>(a << 1 | s.carry);
    s.carry = a >> 7;
}

}  // namespace tabrun::ops
