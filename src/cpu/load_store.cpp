// Loads, stores and exchanges: none of these touches C or Z.
#include "cpu/handlers.hpp"

namespace tabrun::ops {

namespace {

inline std::uint8_t low7(unsigned v) { return static_cast<std::uint8_t>(v & 0x7F); }

// X or Y stepped by `delta`; DP follows the register.
inline std::uint16_t step_pair(MachineState& s, std::uint8_t index, int delta) {
    const auto value = static_cast<std::uint16_t>(pair(s, index) + delta);
    set_pair(s, index, value);
    s.dp = value;
    return value;
}

}  // namespace

// Immediate loads.
void lii(MachineState& s) { s.iram[reg::I] = operand(s); }
void lij(MachineState& s) { s.iram[reg::J] = operand(s); }
void lia(MachineState& s) { s.iram[reg::A] = operand(s); }
void lib(MachineState& s) { s.iram[reg::B] = operand(s); }

// Pointer loads: P and Q from operands are masked to 0x00-0x7F, LP to 0x00-0x3F.
void lip(MachineState& s) { s.p = low7(operand(s)); }
void liq(MachineState& s) { s.q = low7(operand(s)); }
void lp(MachineState& s) { s.p = static_cast<std::uint8_t>(operand(s) & 0x3F); }
void lidp(MachineState& s) { s.dp = address_operand(s); }
void lidl(MachineState& s) { s.dp = static_cast<std::uint16_t>((s.dp & 0xFF00) | operand(s)); }

// Pointers and A: the copies into A are unmasked, the loads from A masked.
void ldp(MachineState& s) { s.iram[reg::A] = s.p; }
void ldq(MachineState& s) { s.iram[reg::A] = s.q; }
void ldr(MachineState& s) { s.iram[reg::A] = s.r; }
void stp(MachineState& s) { s.p = low7(s.iram[reg::A]); }
void stq(MachineState& s) { s.q = low7(s.iram[reg::A]); }
void str(MachineState& s) { s.r = low7(s.iram[reg::A]); }
void clra(MachineState& s) { s.iram[reg::A] = 0; }
void incp(MachineState& s) { s.p = low7(static_cast<std::uint8_t>(s.p + 1)); }
void decp(MachineState& s) { s.p = low7(static_cast<std::uint8_t>(s.p - 1)); }

// X and Y, stepped first; the access uses the new value through DP.
void ix(MachineState& s) { step_pair(s, reg::X, +1); }
void dx(MachineState& s) { step_pair(s, reg::X, -1); }
void iy(MachineState& s) { step_pair(s, reg::Y, +1); }
void dy(MachineState& s) { step_pair(s, reg::Y, -1); }
void ixl(MachineState& s) { s.iram[reg::A] = mem(s, step_pair(s, reg::X, +1)); }
void dxl(MachineState& s) { s.iram[reg::A] = mem(s, step_pair(s, reg::X, -1)); }
void iys(MachineState& s) { mem(s, step_pair(s, reg::Y, +1)) = s.iram[reg::A]; }
void dys(MachineState& s) { mem(s, step_pair(s, reg::Y, -1)) = s.iram[reg::A]; }

// Transfers between A, internal RAM at P, memory at DP and the instruction stream.
void std_(MachineState& s) { mem_at_dp(s) = s.iram[reg::A]; }
void ldd(MachineState& s) { s.iram[reg::A] = mem_at_dp(s); }
void mvdm(MachineState& s) { mem_at_dp(s) = iram_at_p(s); }
void mvmd(MachineState& s) { iram_at_p(s) = mem_at_dp(s); }
void ldm(MachineState& s) { s.iram[reg::A] = iram_at_p(s); }
void read(MachineState& s) { s.iram[reg::A] = mem(s, s.pc); }
void readm(MachineState& s) { iram_at_p(s) = mem(s, s.pc); }

// Exchanges.
void exab(MachineState& s) { std::swap(s.iram[reg::A], s.iram[reg::B]); }
void exam(MachineState& s) { std::swap(s.iram[reg::A], iram_at_p(s)); }
void swp(MachineState& s) {
    const std::uint8_t a = s.iram[reg::A];
    s.iram[reg::A] = static_cast<std::uint8_t>(a << 4 | a >> 4);
}

}  // namespace tabrun::ops
