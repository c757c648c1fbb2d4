// Block transfers, fills and DATA. Each handles its whole run in one step,
// byte by byte upward; the count register is read once, before the first
// byte, so a run that overwrites it still handles the length it gave.
// P and Q step modulo 256 without a mask; DP ends on the last byte.
//
// The pointers are copied into locals for the run and stored back after it:
// a byte store into internal RAM may, for the compiler, alias any field of
// the state, so working on the fields would reload them after every byte.
// The moves have a fast path for runs that wrap neither pointer and whose
// bytes are not read after the run has written them; those copy as one
// block. Every other run takes the byte loop, whose result is the rule.
#pragma once

#include <cstring>
#include <utility>

#include "cpu/cpu.hpp"

namespace tabrun::ops {

namespace {

inline unsigned run_length(const Cpu& s, std::uint8_t count_register) {
    return s.iram[count_register] + 1u;
}

// Copies `length` bytes (1 to 256) from `from` to `to` as memmove does:
// everything is read before anything is written. Runs of up to 16 bytes,
// most of them, are two loads and two stores of the widest size that fits.
template <typename Word>
TABRUN_OP void move_ends(std::uint8_t* to, const std::uint8_t* from, unsigned length) {
    Word first;
    Word last;
    std::memcpy(&first, from, sizeof first);
    std::memcpy(&last, from + length - sizeof last, sizeof last);
    std::memcpy(to, &first, sizeof first);
    std::memcpy(to + length - sizeof last, &last, sizeof last);
}
TABRUN_OP void move_bytes(std::uint8_t* to, const std::uint8_t* from, unsigned length) {
    if (length >= 8) {
        if (length <= 16) {
            move_ends<std::uint64_t>(to, from, length);
        } else {
            std::memmove(to, from, length);
        }
    } else if (length >= 4) {
        move_ends<std::uint32_t>(to, from, length);
    } else if (length >= 2) {
        move_ends<std::uint16_t>(to, from, length);
    } else {
        *to = *from;
    }
}

// Within internal RAM, from Q to P. A block copy gives the byte loop's
// result unless P lies inside the source after Q, where the loop spreads
// the bytes it has just written.
TABRUN_OP void move_iram(Cpu& s, unsigned length) {
    std::uint8_t p = s.p;
    std::uint8_t q = s.q;
    const bool wraps = p + length > iram_size || q + length > iram_size;
    const bool rereads = p > q && p < q + length;
    if (!wraps && !rereads) [[likely]] {
        move_bytes(s.iram + p, s.iram + q, length);
        p = static_cast<std::uint8_t>(p + length);
        q = static_cast<std::uint8_t>(q + length);
    } else {
        for (unsigned i = 0; i < length; ++i) s.iram[p++] = s.iram[q++];
    }
    s.p = p;
    s.q = q;
}
TABRUN_OP void exchange_iram(Cpu& s, unsigned length) {
    std::uint8_t p = s.p;
    std::uint8_t q = s.q;
    for (unsigned i = 0; i < length; ++i) std::swap(s.iram[p++], s.iram[q++]);
    s.p = p;
    s.q = q;
}

// Between memory at DP and internal RAM at P: two arrays, so the only
// question is whether either side wraps.
TABRUN_OP void move_from_memory(Cpu& s, unsigned length) {
    std::uint8_t p = s.p;
    std::uint16_t dp = s.dp;
    if (p + length <= iram_size && dp + length <= memory_size) [[likely]] {
        move_bytes(s.iram + p, s.memory + dp, length);
        p = static_cast<std::uint8_t>(p + length);
        dp = static_cast<std::uint16_t>(dp + length);
    } else {
        for (unsigned i = 0; i < length; ++i) s.iram[p++] = s.memory[dp++];
    }
    s.p = p;
    s.dp = static_cast<std::uint16_t>(dp - 1);
}
TABRUN_OP void exchange_with_memory(Cpu& s, unsigned length) {
    std::uint8_t p = s.p;
    std::uint16_t dp = s.dp;
    for (unsigned i = 0; i < length; ++i) std::swap(s.iram[p++], s.memory[dp++]);
    s.p = p;
    s.dp = static_cast<std::uint16_t>(dp - 1);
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

// A run that covers A writes A's own value there, so A is the same byte
// throughout.
TABRUN_OP void film(Cpu& s) {
    const unsigned length = run_length(s, reg::I);
    const std::uint8_t a = s.iram[reg::A];
    std::uint8_t p = s.p;
    for (unsigned i = 0; i < length; ++i) s.iram[p++] = a;
    s.p = p;
}
TABRUN_OP void fild(Cpu& s) {
    const unsigned length = run_length(s, reg::I);
    const std::uint8_t a = s.iram[reg::A];
    std::uint16_t dp = s.dp;
    for (unsigned i = 0; i < length; ++i) s.memory[dp++] = a;
    s.dp = static_cast<std::uint16_t>(dp - 1);
}

// Leaves the address of the next instruction where a return address would
// lie below the top of the stack (without pushing), then copies the run from
// the address in BA as it stands after that.
TABRUN_OP void data(Cpu& s) {
    const unsigned length = run_length(s, reg::I);
    s.iram[static_cast<std::uint8_t>(s.r - 1)] = static_cast<std::uint8_t>(s.pc >> 8);
    s.iram[static_cast<std::uint8_t>(s.r - 2)] = static_cast<std::uint8_t>(s.pc);
    std::uint16_t source = pair(s, reg::BA);
    std::uint8_t p = s.p;
    for (unsigned i = 0; i < length; ++i) s.iram[p++] = s.memory[source++];
    s.p = p;
}

}  // namespace tabrun::ops
