// Loads, stores and exchanges: none of these touches C or Z.
#pragma once

#include "cpu/cpu.hpp"

namespace tabrun::ops {

namespace {

inline std::uint8_t low7(unsigned v) { return static_cast<std::uint8_t>(v & 0x7F); }

// X or Y stepped by `delta`; DP follows the register.
inline std::uint16_t step_pair(Cpu& s, std::uint8_t index, int delta) {
    const auto value = static_cast<std::uint16_t>(pair(s, index) + delta);
    set_pair(s, index, value);
    s.dp = value;
    return value;
}

}  // namespace

// Immediate loads.
TABRUN_OP void lii(Cpu& s) { s.iram[reg::I] = operand(s); }
TABRUN_OP void lij(Cpu& s) { s.iram[reg::J] = operand(s); }
TABRUN_OP void lia(Cpu& s) { s.iram[reg::A] = operand(s); }
TABRUN_OP void lib(Cpu& s) { s.iram[reg::B] = operand(s); }

// Pointer loads: P and Q from operands are masked to 0x00-0x7F, LP to 0x00-0x3F.
TABRUN_OP void lip(Cpu& s) { s.p = low7(operand(s)); }
TABRUN_OP void liq(Cpu& s) { s.q = low7(operand(s)); }
// LP takes its operand from the low six bits of its opcode, which the loop
// passes as the constant of the opcode's label.
TABRUN_OP void lp(Cpu& s, std::uint8_t opcode) { s.p = static_cast<std::uint8_t>(opcode & 0x3F); }
TABRUN_OP void lidp(Cpu& s) { s.dp = address_operand(s); }
TABRUN_OP void lidl(Cpu& s) { s.dp = static_cast<std::uint16_t>((s.dp & 0xFF00) | operand(s)); }

// Pointers and A: the copies into A are unmasked, the loads from A masked.
TABRUN_OP void ldp(Cpu& s) { s.iram[reg::A] = s.p; }
TABRUN_OP void ldq(Cpu& s) { s.iram[reg::A] = s.q; }
TABRUN_OP void ldr(Cpu& s) { s.iram[reg::A] = s.r; }
TABRUN_OP void stp(Cpu& s) { s.p = low7(s.iram[reg::A]); }
TABRUN_OP void stq(Cpu& s) { s.q = low7(s.iram[reg::A]); }
TABRUN_OP void str(Cpu& s) { s.r = low7(s.iram[reg::A]); }
TABRUN_OP void clra(Cpu& s) { s.iram[reg::A] = 0; }
TABRUN_OP void incp(Cpu& s) { s.p = low7(static_cast<std::uint8_t>(s.p + 1)); }
TABRUN_OP void decp(Cpu& s) { s.p = low7(static_cast<std::uint8_t>(s.p - 1)); }

// X and Y, stepped first; the access uses the new value through DP.
TABRUN_OP void ix(Cpu& s) { step_pair(s, reg::X, +1); }
TABRUN_OP void dx(Cpu& s) { step_pair(s, reg::X, -1); }
TABRUN_OP void iy(Cpu& s) { step_pair(s, reg::Y, +1); }
TABRUN_OP void dy(Cpu& s) { step_pair(s, reg::Y, -1); }
TABRUN_OP void ixl(Cpu& s) { s.iram[reg::A] = mem(s, step_pair(s, reg::X, +1)); }
TABRUN_OP void dxl(Cpu& s) { s.iram[reg::A] = mem(s, step_pair(s, reg::X, -1)); }
TABRUN_OP void iys(Cpu& s) { mem(s, step_pair(s, reg::Y, +1)) = s.iram[reg::A]; }
TABRUN_OP void dys(Cpu& s) { mem(s, step_pair(s, reg::Y, -1)) = s.iram[reg::A]; }

// Transfers between A, internal RAM at P, memory at DP and the instruction stream.
TABRUN_OP void std_(Cpu& s) { mem_at_dp(s) = s.iram[reg::A]; }
TABRUN_OP void ldd(Cpu& s) { s.iram[reg::A] = mem_at_dp(s); }
TABRUN_OP void mvdm(Cpu& s) { mem_at_dp(s) = iram_at_p(s); }
TABRUN_OP void mvmd(Cpu& s) { iram_at_p(s) = mem_at_dp(s); }
TABRUN_OP void ldm(Cpu& s) { s.iram[reg::A] = iram_at_p(s); }
TABRUN_OP void read(Cpu& s) { s.iram[reg::A] = mem(s, s.pc); }
TABRUN_OP void readm(Cpu& s) { iram_at_p(s) = mem(s, s.pc); }

// Exchanges.
TABRUN_OP void exab(Cpu& s) { std::swap(s.iram[reg::A], s.iram[reg::B]); }
TABRUN_OP void exam(Cpu& s) { std::swap(s.iram[reg::A], iram_at_p(s)); }
TABRUN_OP void swp(Cpu& s) {
    const std::uint8_t a = s.iram[reg::A];
    s.iram[reg::A] = static_cast<std::uint8_t>(a << 4 | a >> 4);
}

}  // namespace tabrun::ops
