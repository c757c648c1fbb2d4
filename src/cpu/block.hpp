// Block transfers, fills and DATA. Each handles its whole run in one step,
// byte by byte upward; the count register is read once, before the first
// byte, so a run that overwrites it still handles the length it gave.
// P and Q step modulo 256 without a mask; DP ends on the last byte.
#pragma once

#include <utility>

#include "cpu/cpu.hpp"

namespace tabrun::ops {

namespace {

inline unsigned run_length(const Cpu& s, std::uint8_t count_register) {
    return s.iram[count_register] + 1u;
}

// Within internal RAM, from Q to P.
inline void move_iram(Cpu& s, unsigned length) {
    for (unsigned i = 0; i < length; ++i) s.iram[s.p++] = s.iram[s.q++];
}
inline void exchange_iram(Cpu& s, unsigned length) {
    for (unsigned i = 0; i < length; ++i) std::swap(s.iram[s.p++], s.iram[s.q++]);
}

// Between memory at DP and internal RAM at P.
inline void move_from_memory(Cpu& s, unsigned length) {
    for (unsigned i = 0; i < length; ++i) s.iram[s.p++] = s.memory[s.dp++];
    --s.dp;
}
inline void exchange_with_memory(Cpu& s, unsigned length) {
    for (unsigned i = 0; i < length; ++i) std::swap(s.iram[s.p++], s.memory[s.dp++]);
    --s.dp;
}

}  // namespace

TABRUN_OP void mvw(Cpu& s) { move_iram(s, run_length(s, reg::I)); }
TABRUN_OP void exw(Cpu& s) { exchange_iram(s, run_length(s, reg::I)); }
TABRUN_OP void mvb(Cpu& s) { move_iram(s, run_length(s, reg::J)); }
TABRUN_OP void exb(Cpu& s) { exchange_iram(s, run_length(s, reg::J)); }
TABRUN_OP void mvwd(Cpu& s) { move_from_memory(s, run_length(s, reg::I)); }
TABRUN_OP void exwd(Cpu& s) { exchange_with_memory(s, run_length(s, reg::I)); }
TABRUN_OP void mvbd(Cpu& s) { move_from_memory(s, run_length(s, reg::J)); }
TABRUN_OP void exbd(Cpu& s) { exchange_with_memory(s, run_length(s, reg::J)); }

TABRUN_OP void film(Cpu& s) {
    const unsigned length = run_length(s, reg::I);
    for (unsigned i = 0; i < length; ++i) s.iram[s.p++] = s.iram[reg::A];
}
TABRUN_OP void fild(Cpu& s) {
    const unsigned length = run_length(s, reg::I);
    for (unsigned i = 0; i < length; ++i) s.memory[s.dp++] = s.iram[reg::A];
    --s.dp;
}

// Leaves the address of the next instruction where a return address would
// lie below the top of the stack (without pushing), then copies the run from
// the address in BA as it stands after that.
TABRUN_OP void data(Cpu& s) {
    const unsigned length = run_length(s, reg::I);
    s.iram[static_cast<std::uint8_t>(s.r - 1)] = static_cast<std::uint8_t>(s.pc >> 8);
    s.iram[static_cast<std::uint8_t>(s.r - 2)] = static_cast<std::uint8_t>(s.pc);
    std::uint16_t source = pair(s, reg::BA);
    for (unsigned i = 0; i < length; ++i) s.iram[s.p++] = s.memory[source++];
}

}  // namespace tabrun::ops
