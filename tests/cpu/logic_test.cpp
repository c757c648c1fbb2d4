// AND, OR, tests, compares, flag instructions and rotations: one step each,
// the whole state compared.
#include "support/machine_fixture.hpp"

namespace tabrun::testing {
namespace {

// Each table runs once with C = 0 and once with C = 1: none of these
// instructions may touch C.
TEST(Logic, AndOrSetZAndKeepC) {
    for (std::uint8_t c : {0, 1}) {
        // The vector names are the same in both passes, so the trace tells which value of C a
        // failure belongs to.
        SCOPED_TRACE(c ? "C = 1" : "C = 0");
        // Z starts at the opposite of its expected result in each vector, so an instruction that
        // left Z alone would fail. ANID and ORID write the result twice, to memory[DP] and to
        // iram[R - 1]: 0xF3 AND 0x3C = 0x30 lands at 0x4000 and, with R = 0x5B, at iram[0x5A].
        // With R = 0 the index wraps to 0xFF.
        run_vectors({
            {"ANIA to zero",
             {0x64, 0xF0},
             {.carry = c, .iram = {{reg::A, 0x0F}}},
             {.zero = 1, .iram = {{reg::A, 0x00}}}},
            {"ANIA",
             {0x64, 0x0F},
             {.carry = c, .zero = 1, .iram = {{reg::A, 0x3C}}},
             {.zero = 0, .iram = {{reg::A, 0x0C}}}},
            {"ORIA of zeros", {0x65, 0x00}, {.carry = c}, {.zero = 1}},
            {"ORIA",
             {0x65, 0x01},
             {.carry = c, .zero = 1, .iram = {{reg::A, 0x80}}},
             {.zero = 0, .iram = {{reg::A, 0x81}}}},
            {"ANIM",
             {0x60, 0x0F},
             {.p = 0x30, .carry = c, .zero = 1, .iram = {{0x30, 0xAA}}},
             {.zero = 0, .iram = {{0x30, 0x0A}}}},
            {"ORIM at P past 0x7F", {0x61, 0x00}, {.p = 0xC0, .carry = c}, {.zero = 1}},
            {"ANMA",
             {0x46},
             {.p = 0x20, .carry = c, .iram = {{reg::A, 0x0F}, {0x20, 0xF0}}},
             {.zero = 1, .iram = {{0x20, 0x00}}}},
            {"ORMA",
             {0x47},
             {.p = 0x20, .carry = c, .zero = 1, .iram = {{reg::A, 0x0F}, {0x20, 0xF0}}},
             {.zero = 0, .iram = {{0x20, 0xFF}}}},
            {"ANID copies the new byte below the stack top",
             {0xD4, 0x3C},
             {.dp = 0x4000, .r = 0x5B, .carry = c, .zero = 1, .memory = {{0x4000, 0xF3}}},
             {.zero = 0, .iram = {{0x5A, 0x30}}, .memory = {{0x4000, 0x30}}}},
            {"ANID to zero",
             {0xD4, 0x0F},
             {.dp = 0x4000,
              .r = 0x5B,
              .carry = c,
              .iram = {{0x5A, 0x99}},
              .memory = {{0x4000, 0xF0}}},
             {.zero = 1, .iram = {{0x5A, 0x00}}, .memory = {{0x4000, 0x00}}}},
            {"ORID with R = 0 copies to 0xFF",
             {0xD5, 0x02},
             {.dp = 0x4000, .carry = c, .zero = 1, .memory = {{0x4000, 0x40}}},
             {.zero = 0, .iram = {{0xFF, 0x42}}, .memory = {{0x4000, 0x42}}}},
        });
    }
}

// The AND result only decides Z and is then dropped. The forms that go through DP still write
// internal RAM: iram[R - 1] receives the byte read from memory, not the AND result, so 0x55 tested
// against 0xAA sets Z and leaves 0x55 at iram[0x5A]. memory[DP] itself stays as it was.
TEST(Logic, TestsSetZOnlyAndStoreNothing) {
    for (std::uint8_t c : {0, 1}) {
        SCOPED_TRACE(c ? "C = 1" : "C = 0");
        // TSIM uses P unmasked: iram[0x90] holds 0x01 and clears Z, whereas a P cut to 0x10 would
        // find zero and set it. SZ sets Z whatever the operand and the memory byte are, even for
        // 0xFF with 0xFF, so its last vector starts with Z set and lists no flag change.
        run_vectors({
            {"TSIA no common bit",
             {0x66, 0xF0},
             {.carry = c, .iram = {{reg::A, 0x0F}}},
             {.zero = 1}},
            {"TSIA", {0x66, 0x80}, {.carry = c, .zero = 1, .iram = {{reg::A, 0x81}}}, {.zero = 0}},
            {"TSIM at P past 0x7F",
             {0x62, 0x01},
             {.p = 0x90, .carry = c, .zero = 1, .iram = {{0x90, 0x01}}},
             {.zero = 0}},
            {"TSMA",
             {0xC6},
             {.p = 0x20, .carry = c, .iram = {{reg::A, 0xF0}, {0x20, 0x0F}}},
             {.zero = 1}},
            {"TSID copies memory[DP] below the stack top",
             {0xD6, 0xAA},
             {.dp = 0x4000, .r = 0x5B, .carry = c, .memory = {{0x4000, 0x55}}},
             {.zero = 1, .iram = {{0x5A, 0x55}}}},
            {"TSID with R = 0 copies to 0xFF",
             {0xD6, 0x01},
             {.dp = 0x4000, .carry = c, .zero = 1, .memory = {{0x4000, 0x81}}},
             {.zero = 0, .iram = {{0xFF, 0x81}}}},
            {"SZ sets Z over a non-zero byte",
             {0xD7, 0xFF},
             {.dp = 0x4000, .r = 0x5B, .carry = c, .memory = {{0x4000, 0xFF}}},
             {.zero = 1, .iram = {{0x5A, 0xFF}}}},
            {"SZ sets Z over zeros",
             {0xD7, 0x00},
             {.dp = 0x4000, .r = 0x5B, .carry = c, .iram = {{0x5A, 0x77}}},
             {.zero = 1, .iram = {{0x5A, 0x00}}}},
            {"SZ with R = 0 copies to 0xFF",
             {0xD7, 0x12},
             {.dp = 0x4000, .carry = c, .zero = 1, .memory = {{0x4000, 0x34}}},
             {.iram = {{0xFF, 0x34}}}},
        });
    }
}

// A compare works as an unsigned subtraction whose result is dropped: C is the borrow and Z means
// equal. For A = 0x05, comparing with 0x06 gives C = 1, Z = 0; with 0x05, C = 0, Z = 1; with 0x04,
// both are 0.
TEST(Logic, ComparesSetBothFlagsAndStoreNothing) {
    // CPMA has iram[P] on the left and A on the right, so 0x10 against 0x11 borrows; the reverse
    // order would leave C clear. CPIM at P = 0x85 must read the 0x80 stored there: with P cut to
    // 0x05 it would compare 0x00 and set C.
    run_vectors({
        {"CPIA equal",
         {0x67, 0x05},
         {.carry = 1, .iram = {{reg::A, 0x05}}},
         {.carry = 0, .zero = 1}},
        {"CPIA below",
         {0x67, 0x06},
         {.zero = 1, .iram = {{reg::A, 0x05}}},
         {.carry = 1, .zero = 0}},
        {"CPIA above",
         {0x67, 0x04},
         {.carry = 1, .zero = 1, .iram = {{reg::A, 0x05}}},
         {.carry = 0, .zero = 0}},
        {"CPIA is unsigned (0x00 < 0xFF)", {0x67, 0xFF}, {}, {.carry = 1}},
        {"CPIA is unsigned (0xFF > 0x00)",
         {0x67, 0x00},
         {.carry = 1, .zero = 1, .iram = {{reg::A, 0xFF}}},
         {.carry = 0, .zero = 0}},
        {"CPIM at P past 0x7F",
         {0x63, 0x80},
         {.p = 0x85, .carry = 1, .iram = {{0x85, 0x80}}},
         {.carry = 0, .zero = 1}},
        {"CPMA below", {0xC7}, {.p = 0x20, .iram = {{reg::A, 0x11}, {0x20, 0x10}}}, {.carry = 1}},
        {"CPMA with P at A",
         {0xC7},
         {.p = reg::A, .carry = 1, .iram = {{reg::A, 0x99}}},
         {.carry = 0, .zero = 1}},
    });
}

// SC and RC differ in C alone, as both leave Z set. RZ takes two bytes but its operand has no
// effect: 0xFF and 0x00 are both stepped over, and pc ends at 0x2002.
TEST(Logic, FlagInstructions) {
    run_vectors({
        {"SC sets C and Z", {0xD0}, {}, {.carry = 1, .zero = 1}},
        {"SC keeps both set", {0xD0}, {.carry = 1, .zero = 1}, {}},
        {"RC clears C and sets Z", {0xD1}, {.carry = 1}, {.carry = 0, .zero = 1}},
        {"RC from C = 0, Z = 0", {0xD1}, {}, {.zero = 1}},
        {"RZ clears Z, keeps C, steps over its operand",
         {0x77, 0xFF},
         {.carry = 1, .zero = 1},
         {.zero = 0}},
        {"RZ with Z clear", {0x77, 0x00}, {}, {}},
    });
}

// The rotation runs through nine bits, the eight of A and C: the old C enters at one end and the
// bit pushed out becomes the new C. SR on 0x81 with C = 1 gives 0xC0 and pushes out a 1, so C is
// unchanged and not listed. SL on 0x81 with C = 0 gives 0x02 with C = 1.
TEST(Logic, RotationsThroughCarryKeepZ) {
    // Both values of Z are needed: a zero result would set a clear Z, and a non-zero result would
    // clear a set one, if the rotation updated it.
    for (std::uint8_t z : {0, 1}) {
        SCOPED_TRACE(z ? "Z = 1" : "Z = 0");
        run_vectors({
            {"SR",
             {0xD2},
             {.carry = 1, .zero = z, .iram = {{reg::A, 0x81}}},
             {.iram = {{reg::A, 0xC0}}}},
            {"SR to zero",
             {0xD2},
             {.zero = z, .iram = {{reg::A, 0x01}}},
             {.carry = 1, .iram = {{reg::A, 0x00}}}},
            {"SR carry into bit 7",
             {0xD2},
             {.carry = 1, .zero = z, .iram = {{reg::A, 0x80}}},
             {.carry = 0, .iram = {{reg::A, 0xC0}}}},
            {"SL",
             {0x5A},
             {.zero = z, .iram = {{reg::A, 0x81}}},
             {.carry = 1, .iram = {{reg::A, 0x02}}}},
            {"SL to zero",
             {0x5A},
             {.zero = z, .iram = {{reg::A, 0x80}}},
             {.carry = 1, .iram = {{reg::A, 0x00}}}},
            {"SL carry into bit 0",
             {0x5A},
             {.carry = 1, .zero = z, .iram = {{reg::A, 0x7F}}},
             {.carry = 0, .iram = {{reg::A, 0xFF}}}},
        });
    }
}

}  // namespace
}  // namespace tabrun::testing
