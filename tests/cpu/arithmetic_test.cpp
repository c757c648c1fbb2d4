// Additions, subtractions, ADB/SBB and the register steps: one step each,
// the whole state compared.
#include "support/machine_fixture.hpp"

namespace tabrun::testing {
namespace {

// These forms only write C and never add it in: SBIM with C = 1 gives 05 - 03 = 02, not 01. C is
// the carry or borrow out of eight bits and Z looks at the stored byte alone, so F0 + 10 stores 00
// and sets both. Several cases start with flags opposite to the expected ones, so a flag left
// unwritten shows up.
TEST(Arithmetic, ByteAddAndSubtract) {
    // The second state lists what differs from the first; a field left out must come through
    // unchanged. ADM and SBM store at P and leave A alone, except where P points at A and the byte
    // is both operands: 80 + 80 stores 00 with C and Z set.
    run_vectors({
        {"ADIA carries out to zero",
         {0x74, 0x10},
         {.iram = {{reg::A, 0xF0}}},
         {.carry = 1, .zero = 1, .iram = {{reg::A, 0x00}}}},
        {"ADIA ignores and clears C",
         {0x74, 0x02},
         {.carry = 1, .zero = 1, .iram = {{reg::A, 0x01}}},
         {.carry = 0, .zero = 0, .iram = {{reg::A, 0x03}}}},
        {"ADIA largest sum",
         {0x74, 0xFF},
         {.iram = {{reg::A, 0xFF}}},
         {.carry = 1, .zero = 0, .iram = {{reg::A, 0xFE}}}},
        {"SBIA borrows",
         {0x75, 0x20},
         {.zero = 1, .iram = {{reg::A, 0x10}}},
         {.carry = 1, .zero = 0, .iram = {{reg::A, 0xF0}}}},
        {"SBIA to zero without a borrow",
         {0x75, 0x10},
         {.carry = 1, .iram = {{reg::A, 0x10}}},
         {.carry = 0, .zero = 1, .iram = {{reg::A, 0x00}}}},
        {"SBIA 0 - 1", {0x75, 0x01}, {}, {.carry = 1, .zero = 0, .iram = {{reg::A, 0xFF}}}},
        {"ADIM",
         {0x70, 0x80},
         {.p = 0x30, .iram = {{0x30, 0x80}}},
         {.carry = 1, .zero = 1, .iram = {{0x30, 0x00}}}},
        {"SBIM at P past 0x7F",
         {0x71, 0x03},
         {.p = 0x90, .carry = 1, .zero = 1, .iram = {{0x90, 0x05}}},
         {.carry = 0, .zero = 0, .iram = {{0x90, 0x02}}}},
        {"ADM",
         {0x44},
         {.p = 0x20, .carry = 1, .iram = {{reg::A, 0x01}, {0x20, 0x7F}}},
         {.carry = 0, .zero = 0, .iram = {{0x20, 0x80}}}},
        {"ADM with P at A doubles A",
         {0x44},
         {.p = reg::A, .iram = {{reg::A, 0x80}}},
         {.carry = 1, .zero = 1, .iram = {{reg::A, 0x00}}}},
        {"SBM borrows",
         {0x45},
         {.p = 0x20, .iram = {{reg::A, 0x01}}},
         {.carry = 1, .zero = 0, .iram = {{0x20, 0xFF}}}},
        {"SBM equal bytes",
         {0x45},
         {.p = 0x20, .carry = 1, .iram = {{reg::A, 0x20}, {0x20, 0x20}}},
         {.carry = 0, .zero = 1, .iram = {{0x20, 0x00}}}},
    });
}

// The carry takes part in the full sum or difference, so A = 0xFF with C = 1
// still carries (or borrows) instead of adding nothing.
TEST(Arithmetic, AddAndSubtractWithCarry) {
    // An address clear of the registers, so that A and the byte at P are separate operands.
    const std::uint8_t P = 0x40;
    // Where no byte is listed at P, the result equals the old byte: 00 + FF + 1 = 100 stores 00
    // again, and only the flags tell that anything was added. The two F0 + 0F cases differ in the
    // incoming C, which moves the result from FF with both flags clear to 00 with both set.
    run_vectors({
        {"ADCM 0x10 + 0xFF + 1",
         {0xC4},
         {.p = P, .carry = 1, .iram = {{reg::A, 0xFF}, {P, 0x10}}},
         {.carry = 1, .zero = 0, .iram = {{P, 0x10}}}},
        {"SBCM 0x10 - 0xFF - 1",
         {0xC5},
         {.p = P, .carry = 1, .iram = {{reg::A, 0xFF}, {P, 0x10}}},
         {.carry = 1, .zero = 0, .iram = {{P, 0x10}}}},
        {"ADCM 0x00 + 0xFF + 1",
         {0xC4},
         {.p = P, .carry = 1, .iram = {{reg::A, 0xFF}, {P, 0x00}}},
         {.carry = 1, .zero = 1}},
        {"SBCM 0xFF - 0xFF - 1",
         {0xC5},
         {.p = P, .carry = 1, .iram = {{reg::A, 0xFF}, {P, 0xFF}}},
         {.carry = 1, .zero = 0}},
        {"ADCM 0xF0 + 0x0F + 1",
         {0xC4},
         {.p = P, .carry = 1, .iram = {{reg::A, 0x0F}, {P, 0xF0}}},
         {.carry = 1, .zero = 1, .iram = {{P, 0x00}}}},
        {"ADCM 0xF0 + 0x0F + 0",
         {0xC4},
         {.p = P, .zero = 1, .iram = {{reg::A, 0x0F}, {P, 0xF0}}},
         {.carry = 0, .zero = 0, .iram = {{P, 0xFF}}}},
        {"ADCM 0x01 + 0xFF + 0",
         {0xC4},
         {.p = P, .iram = {{reg::A, 0xFF}, {P, 0x01}}},
         {.carry = 1, .zero = 1, .iram = {{P, 0x00}}}},
        {"SBCM 0x10 - 0x10 - 1",
         {0xC5},
         {.p = P, .carry = 1, .iram = {{reg::A, 0x10}, {P, 0x10}}},
         {.carry = 1, .zero = 0, .iram = {{P, 0xFF}}}},
        {"SBCM 0x10 - 0x0F - 1",
         {0xC5},
         {.p = P, .carry = 1, .iram = {{reg::A, 0x0F}, {P, 0x10}}},
         {.carry = 0, .zero = 1, .iram = {{P, 0x00}}}},
        {"SBCM 0x10 - 0x10 - 0",
         {0xC5},
         {.p = P, .iram = {{reg::A, 0x10}, {P, 0x10}}},
         {.carry = 0, .zero = 1, .iram = {{P, 0x00}}}},
    });
}

// The word at P has its low byte at P and its high byte at P + 1, and BA is taken with A low and B
// high: 1234 + 0102 stores 36 and then 13. P ends on the high byte, one step on and not two. Z
// needs all 16 bits to be zero, so 0100 leaves it clear although its low byte is 00.
TEST(Arithmetic, WordAddAndSubtractStepPOnce) {
    // C does not enter the sum: 00FF + 0001 with C = 1 gives 0100, not 0101. P counts in eight
    // bits, so from FF the high byte is the one at 00, which is I, and P ends at 00.
    run_vectors({
        {"ADB carries out of 16 bits",
         {0x14},
         {.p = 0x10, .iram = {{reg::A, 0x01}, {0x10, 0xFF}, {0x11, 0xFF}}},
         {.p = 0x11, .carry = 1, .zero = 1, .iram = {{0x10, 0x00}, {0x11, 0x00}}}},
        {"ADB 0x0100 is not zero",
         {0x14},
         {.p = 0x10, .carry = 1, .zero = 1, .iram = {{reg::A, 0x01}, {0x10, 0xFF}}},
         {.p = 0x11, .carry = 0, .zero = 0, .iram = {{0x10, 0x00}, {0x11, 0x01}}}},
        {"ADB adds B to the high byte",
         {0x14},
         {.p = 0x7F, .iram = {{reg::A, 0x02}, {reg::B, 0x01}, {0x7F, 0x34}, {0x80, 0x12}}},
         {.p = 0x80, .iram = {{0x7F, 0x36}, {0x80, 0x13}}}},
        {"ADB at P = 0xFF takes its high byte from I",
         {0x14},
         {.p = 0xFF, .iram = {{reg::A, 0x80}, {0xFF, 0x80}}},
         {.p = 0x00, .iram = {{0xFF, 0x00}, {reg::I, 0x01}}}},
        {"ADB with P at A doubles BA",
         {0x14},
         {.p = reg::A, .iram = {{reg::B, 0x80}}},
         {.p = reg::B, .carry = 1, .zero = 1, .iram = {{reg::B, 0x00}}}},
        {"SBB borrows",
         {0x15},
         {.p = 0x10, .zero = 1, .iram = {{reg::A, 0x01}}},
         {.p = 0x11, .carry = 1, .zero = 0, .iram = {{0x10, 0xFF}, {0x11, 0xFF}}}},
        {"SBB to zero",
         {0x15},
         {.p = 0x10, .carry = 1, .iram = {{reg::B, 0x01}, {0x11, 0x01}}},
         {.p = 0x11, .carry = 0, .zero = 1, .iram = {{0x11, 0x00}}}},
        {"SBB 0x0100 is not zero",
         {0x15},
         {.p = 0x10, .zero = 1, .iram = {{reg::B, 0x01}, {0x11, 0x02}}},
         {.p = 0x11, .carry = 0, .zero = 0, .iram = {{0x11, 0x01}}}},
        {"SBB borrow from the high byte",
         {0x15},
         {.p = 0x10, .iram = {{reg::A, 0x01}, {0x11, 0x01}}},
         {.p = 0x11, .iram = {{0x10, 0xFF}, {0x11, 0x00}}}},
        {"SBB at P = 0xFF wraps",
         {0x15},
         {.p = 0xFF, .iram = {{reg::A, 0x01}, {reg::I, 0x01}}},
         {.p = 0x00, .iram = {{0xFF, 0xFF}, {reg::I, 0x00}}}},
    });
}

// A step also moves Q to the register it changed. INC from FF wraps to 00 and sets both flags,
// while DEC from 00 wraps to FF and sets C alone, so C and Z have to be worked out separately.
TEST(Arithmetic, RegisterStepsSetBothFlagsAndQ) {
    struct Register {
        const char* name;
        // Serves both as the register's internal RAM address and as the value Q must end with.
        std::uint8_t index;
        std::uint8_t inc;
        std::uint8_t dec;
    };
    const Register registers[] = {
        {"I", reg::I, 0x40, 0x41}, {"J", reg::J, 0xC0, 0xC1}, {"A", reg::A, 0x42, 0x43},
        {"B", reg::B, 0xC2, 0xC3}, {"K", reg::K, 0x48, 0x49}, {"L", reg::L, 0xC8, 0xC9},
        {"M", reg::M, 0x4A, 0x4B}, {"N", reg::N, 0xCA, 0xCB},
    };
    for (const Register& r : registers) {
        // The case names are the same for all eight registers, so the trace tells which one
        // failed.
        SCOPED_TRACE(r.name);
        const std::uint8_t k = r.index;
        // Q starts away from the register in all but one case, so a missing update is seen.
        // Passing between 7F and 80 sets no flag, since the flags follow unsigned wrap and zero,
        // not the sign.
        run_vectors({
            {"INC",
             {r.inc},
             {.q = 0x7E, .carry = 1, .zero = 1, .iram = {{k, 0x41}}},
             {.q = k, .carry = 0, .zero = 0, .iram = {{k, 0x42}}}},
            {"INC to 0 sets C and Z",
             {r.inc},
             {.q = 0x7E, .iram = {{k, 0xFF}}},
             {.q = k, .carry = 1, .zero = 1, .iram = {{k, 0x00}}}},
            {"INC with Q already there",
             {r.inc},
             {.q = k, .iram = {{k, 0x7F}}},
             {.iram = {{k, 0x80}}}},
            {"DEC from 0 sets C only",
             {r.dec},
             {.q = 0x7E, .zero = 1},
             {.q = k, .carry = 1, .zero = 0, .iram = {{k, 0xFF}}}},
            {"DEC to 0 sets Z only",
             {r.dec},
             {.q = 0x7E, .carry = 1, .iram = {{k, 0x01}}},
             {.q = k, .carry = 0, .zero = 1, .iram = {{k, 0x00}}}},
            {"DEC",
             {r.dec},
             {.q = 0xFF, .carry = 1, .zero = 1, .iram = {{k, 0x80}}},
             {.q = k, .carry = 0, .zero = 0, .iram = {{k, 0x7F}}}},
        });
    }
}

}  // namespace
}  // namespace tabrun::testing
