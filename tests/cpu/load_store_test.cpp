// Loads, stores and exchanges: one step each, the whole state compared.
#include "support/machine_fixture.hpp"

namespace tabrun::testing {
namespace {

// Loads into P, Q and R keep seven bits, so STR turns 0xC5 into 0x45, while LP takes the low six
// bits of its opcode: 0xA3 gives 0x23. Copies from P, Q or R to A are not masked. The vectors can
// start P above 0x7F, which shows that INCP masks after adding: 0x90 + 1 = 0x91 becomes 0x11.
TEST(LoadStore, ImmediateAndPointerLoads) {
    // The third field is the state before the step and the fourth lists only what differs after
    // it. Anything left out must keep its value, apart from pc, which advances by the
    // instruction's length.
    run_vectors({
        {"LII", {0x00, 0x05}, {}, {.iram = {{reg::I, 0x05}}}},
        {"LIJ", {0x01, 0xFE}, {}, {.iram = {{reg::J, 0xFE}}}},
        {"LIA", {0x02, 0x41}, {}, {.iram = {{reg::A, 0x41}}}},
        {"LIB", {0x03, 0x80}, {}, {.iram = {{reg::B, 0x80}}}},
        {"LIP masks to 0x7F", {0x12, 0xFF}, {}, {.p = 0x7F}},
        {"LIQ masks 0x80 to 0", {0x13, 0x80}, {.q = 0x33}, {.q = 0x00}},
        {"LP 0x80", {0x80}, {.p = 0x55}, {.p = 0x00}},
        {"LP 0xA3", {0xA3}, {}, {.p = 0x23}},
        {"LP 0xBF", {0xBF}, {}, {.p = 0x3F}},
        {"LIDP high byte first", {0x10, 0x12, 0x34}, {}, {.dp = 0x1234}},
        {"LIDL keeps the high byte", {0x11, 0x78}, {.dp = 0x1234}, {.dp = 0x1278}},
        {"LDP unmasked", {0x20}, {.p = 0x80}, {.iram = {{reg::A, 0x80}}}},
        {"LDQ", {0x21}, {.q = 0x7F}, {.iram = {{reg::A, 0x7F}}}},
        {"LDR", {0x22}, {.r = 0xC5}, {.iram = {{reg::A, 0xC5}}}},
        {"STP masks", {0x30}, {.iram = {{reg::A, 0xFF}}}, {.p = 0x7F}},
        {"STQ masks", {0x31}, {.iram = {{reg::A, 0x81}}}, {.q = 0x01}},
        {"STR masks 0xC5", {0x32}, {.iram = {{reg::A, 0xC5}}}, {.r = 0x45}},
        {"CLRA", {0x23}, {.iram = {{reg::A, 0x99}}}, {.iram = {{reg::A, 0x00}}}},
        {"INCP at 0x7F wraps to 0", {0x50}, {.p = 0x7F}, {.p = 0x00}},
        {"INCP at 0x90 drops bit 7", {0x50}, {.p = 0x90}, {.p = 0x11}},
        {"DECP at 0 gives 0x7F", {0x51}, {.p = 0x00}, {.p = 0x7F}},
    });
}

// X and Y are 16-bit pairs in internal RAM, low byte first. The step comes before the access, and
// DP receives the stepped value: IXL with X = 0x3000 reads 0x3001, so A gets 0x22 and not the 0x11
// placed at the old address. The high byte appears in the expected change only where a carry or
// borrow alters it, as when DX takes 0x0000 to 0xFFFF.
TEST(LoadStore, XAndYStepThenAccessThroughDp) {
    run_vectors({
        {"IX carries into the high byte",
         {0x04},
         {.iram = {{reg::X, 0xFF}, {reg::X + 1, 0x00}}},
         {.dp = 0x0100, .iram = {{reg::X, 0x00}, {reg::X + 1, 0x01}}}},
        {"DX wraps below 0",
         {0x05},
         {},
         {.dp = 0xFFFF, .iram = {{reg::X, 0xFF}, {reg::X + 1, 0xFF}}}},
        {"IY wraps above 0xFFFF",
         {0x06},
         {.iram = {{reg::Y, 0xFF}, {reg::Y + 1, 0xFF}}},
         {.dp = 0x0000, .iram = {{reg::Y, 0x00}, {reg::Y + 1, 0x00}}}},
        {"DY",
         {0x07},
         {.iram = {{reg::Y, 0x00}, {reg::Y + 1, 0x30}}},
         {.dp = 0x2FFF, .iram = {{reg::Y, 0xFF}, {reg::Y + 1, 0x2F}}}},
        {"IXL reads the byte after X",
         {0x24},
         {.iram = {{reg::X, 0x00}, {reg::X + 1, 0x30}}, .memory = {{0x3000, 0x11}, {0x3001, 0x22}}},
         {.dp = 0x3001, .iram = {{reg::A, 0x22}, {reg::X, 0x01}}}},
        {"DXL",
         {0x25},
         {.iram = {{reg::X, 0x00}, {reg::X + 1, 0x30}}, .memory = {{0x2FFF, 0x77}}},
         {.dp = 0x2FFF, .iram = {{reg::A, 0x77}, {reg::X, 0xFF}, {reg::X + 1, 0x2F}}}},
        {"IYS writes the byte after Y",
         {0x26},
         {.iram = {{reg::A, 0x5A}, {reg::Y, 0x00}, {reg::Y + 1, 0x30}}},
         {.dp = 0x3001, .iram = {{reg::Y, 0x01}}, .memory = {{0x3001, 0x5A}}}},
        {"DYS",
         {0x27},
         {.iram = {{reg::A, 0xA5}, {reg::Y, 0x00}, {reg::Y + 1, 0x30}}},
         {.dp = 0x2FFF, .iram = {{reg::Y, 0xFF}, {reg::Y + 1, 0x2F}}, .memory = {{0x2FFF, 0xA5}}}},
    });
}

// READ and READM take the byte after their opcode but advance pc by only one, so that same byte is
// the next one fetched as an opcode. That is why they name pc = 0x2001 outright. EXAM with P at A
// swaps a cell with itself and must not lose the value, and SWP exchanges the two halves of A,
// 0xA5 to 0x5A.
TEST(LoadStore, TransfersAndExchanges) {
    run_vectors({
        {"STD", {0x52}, {.dp = 0x4000, .iram = {{reg::A, 0x12}}}, {.memory = {{0x4000, 0x12}}}},
        {"LDD", {0x57}, {.dp = 0x4000, .memory = {{0x4000, 0x34}}}, {.iram = {{reg::A, 0x34}}}},
        {"MVDM",
         {0x53},
         {.dp = 0x4000, .p = 0x20, .iram = {{0x20, 0x56}}},
         {.memory = {{0x4000, 0x56}}}},
        {"MVMD",
         {0x55},
         {.dp = 0x4000, .p = 0x20, .memory = {{0x4000, 0x78}}},
         {.iram = {{0x20, 0x78}}}},
        {"LDM", {0x59}, {.p = 0x7F, .iram = {{0x7F, 0x9A}}}, {.iram = {{reg::A, 0x9A}}}},
        {"READ takes the byte after its opcode",
         {0x56, 0x02},
         {},
         {.pc = 0x2001, .iram = {{reg::A, 0x02}}}},
        {"READM", {0x54, 0xEE}, {.p = 0x30}, {.pc = 0x2001, .iram = {{0x30, 0xEE}}}},
        {"EXAB",
         {0xDA},
         {.iram = {{reg::A, 0x01}, {reg::B, 0x02}}},
         {.iram = {{reg::A, 0x02}, {reg::B, 0x01}}}},
        {"EXAM",
         {0xDB},
         {.p = 0x10, .iram = {{reg::A, 0x01}, {0x10, 0x02}}},
         {.iram = {{reg::A, 0x02}, {0x10, 0x01}}}},
        {"EXAM with P at A changes nothing", {0xDB}, {.p = reg::A, .iram = {{reg::A, 0x42}}}, {}},
        {"SWP", {0x58}, {.iram = {{reg::A, 0xA5}}}, {.iram = {{reg::A, 0x5A}}}},
    });
}

// The values are picked so that a flag update would show: loading 0x00 would set a clear Z, and DX
// stepping below zero would set a clear C. The second pass starts with both flags set and catches
// an instruction that clears them.
TEST(LoadStore, FlagsAreKept) {
    for (std::uint8_t flags : {0, 1}) {
        run_vectors({
            {"LIA keeps C and Z",
             {0x02, 0x00},
             {.carry = flags, .zero = flags},
             {.iram = {{reg::A, 0x00}}}},
            {"DX keeps C and Z",
             {0x05},
             {.carry = flags, .zero = flags},
             {.dp = 0xFFFF, .iram = {{reg::X, 0xFF}, {reg::X + 1, 0xFF}}}},
        });
    }
}

// The operand address must wrap in 16 bits, as 0xFFFF + 1 would otherwise lie outside memory.
TEST(LoadStore, OperandsWrapAroundTheEndOfMemory) {
    // LIA at 0xFFFF takes its operand from 0x0000; the next fetch is at 0x0001.
    run_vectors(
        {{"LIA at 0xFFFF", {0x02, 0x99}, {}, {.pc = 0x0001, .iram = {{reg::A, 0x99}}}, 0xFFFF}});
}

}  // namespace
}  // namespace tabrun::testing
