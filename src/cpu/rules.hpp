// The arithmetic, flag and control-flow rules that several instructions
// share. Each rule sets exactly the flags it owns; the handlers are one line
// of intent over these.
#pragma once

#include <cstdint>

#include "cpu/cpu.hpp"

namespace tabrun {

TABRUN_OP std::uint8_t flag(bool condition) { return condition ? 1 : 0; }

// x + y and x - y in a byte or a 16-bit word: C on a carry out of the top bit
// or on a borrow, Z when every bit of the result is 0.
template <typename Word>
TABRUN_OP Word add_flags(Cpu& s, unsigned x, unsigned y) {
    const unsigned sum = x + y;
    const auto result = static_cast<Word>(sum);
    s.carry = flag(sum != result);
    s.zero = flag(result == 0);
    return result;
}
template <typename Word>
TABRUN_OP Word sub_flags(Cpu& s, unsigned x, unsigned y) {
    const auto result = static_cast<Word>(x - y);
    s.carry = flag(x < y);
    s.zero = flag(result == 0);
    return result;
}

TABRUN_OP std::uint8_t add_rule(Cpu& s, unsigned x, unsigned y) {
    return add_flags<std::uint8_t>(s, x, y);
}
TABRUN_OP std::uint8_t sub_rule(Cpu& s, unsigned x, unsigned y) {
    return sub_flags<std::uint8_t>(s, x, y);
}
// W + BA and W - BA for ADB and SBB.
TABRUN_OP std::uint16_t add_word_rule(Cpu& s, unsigned x, unsigned y) {
    return add_flags<std::uint16_t>(s, x, y);
}
TABRUN_OP std::uint16_t sub_word_rule(Cpu& s, unsigned x, unsigned y) {
    return sub_flags<std::uint16_t>(s, x, y);
}

// AND or OR stored: Z from the result, C kept.
TABRUN_OP std::uint8_t logic_rule(Cpu& s, std::uint8_t result) {
    s.zero = flag(result == 0);
    return result;
}

// x AND y formed but not stored: Z from it, C kept.
TABRUN_OP void test_rule(Cpu& s, std::uint8_t x, std::uint8_t y) { s.zero = flag((x & y) == 0); }

// x against y: the flags of x - y, nothing stored.
TABRUN_OP void compare_rule(Cpu& s, std::uint8_t x, std::uint8_t y) {
    s.carry = flag(x < y);
    s.zero = flag(x == y);
}

// The register increments and decrements; every one also points Q at its register.
TABRUN_OP void increment_rule(Cpu& s, std::uint8_t index) {
    const auto value = static_cast<std::uint8_t>(s.iram[index] + 1);
    s.iram[index] = value;
    s.carry = s.zero = flag(value == 0);
    s.q = index;
}
TABRUN_OP void decrement_rule(Cpu& s, std::uint8_t index) {
    const auto value = static_cast<std::uint8_t>(s.iram[index] - 1);
    s.iram[index] = value;
    s.zero = flag(value == 0);
    s.carry = flag(value == 0xFF);
    s.q = index;
}

// ANID, ORID, TSID and SZ leave a copy of memory[DP] just below the top of the stack.
TABRUN_OP void copy_below_stack_rule(Cpu& s) {
    s.iram[static_cast<std::uint8_t>(s.r - 1)] = mem_at_dp(s);
}

// --- stack ---------------------------------------------------------------------------------

TABRUN_OP void push_byte(Cpu& s, std::uint8_t value) { s.iram[--s.r] = value; }
TABRUN_OP std::uint8_t pop_byte(Cpu& s) { return s.iram[s.r++]; }

// A return address: high byte pushed first, so it lies low byte first at R.
TABRUN_OP void push_address(Cpu& s, std::uint16_t address) {
    push_byte(s, static_cast<std::uint8_t>(address >> 8));
    push_byte(s, static_cast<std::uint8_t>(address));
}
TABRUN_OP std::uint16_t pop_address(Cpu& s) {
    const std::uint8_t low = pop_byte(s);
    const std::uint8_t high = pop_byte(s);
    return word_of(high, low);
}

// --- jumps ---------------------------------------------------------------------------------

// Relative targets count from the operand byte at pc - 1.
TABRUN_OP std::uint16_t forward_target(const Cpu& s) {
    return static_cast<std::uint16_t>(s.pc - 1 + operand(s));
}
TABRUN_OP std::uint16_t backward_target(const Cpu& s) {
    return static_cast<std::uint16_t>(s.pc - 1 - operand(s));
}

// A taken relative jump leaves the low byte of its target just below the top of the stack.
TABRUN_OP void relative_jump(Cpu& s, std::uint16_t target) {
    s.pc = target;
    s.iram[static_cast<std::uint8_t>(s.r - 1)] = static_cast<std::uint8_t>(target);
}

}  // namespace tabrun
