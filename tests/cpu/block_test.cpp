// Block transfers, fills, DATA and the inert instructions: one step each,
// the whole state compared, so every byte a run must not touch is checked.
#include "support/machine_fixture.hpp"

namespace tabrun::testing {
namespace {

using IramBytes = std::vector<std::pair<std::uint8_t, std::uint8_t>>;
using MemoryBytes = std::vector<std::pair<std::uint16_t, std::uint8_t>>;

// Distinct, non-zero-heavy byte patterns for the 256-byte runs.
std::uint8_t pattern_a(unsigned i) { return static_cast<std::uint8_t>(i * 7 + 3); }
// XOR with a constant gives 256 different bytes for 0 to 255, with 00 only at i = A5, so a byte
// that lands one place off cannot match the expected one.
std::uint8_t pattern_b(unsigned i) { return static_cast<std::uint8_t>(i ^ 0xA5); }

TEST(Block, MovesWithinInternalRam) {
    run_vectors({
        {"MVW of one byte",
         {0x08},
         {.p = 0x20, .q = 0x30, .carry = 1, .zero = 1, .iram = {{0x30, 0xAB}}},
         {.p = 0x21, .q = 0x31, .iram = {{0x20, 0xAB}}}},
        {"MVW of four bytes",
         {0x08},
         {.p = 0x20,
          .q = 0x30,
          .iram = {{reg::I, 3}, {0x30, 1}, {0x31, 2}, {0x32, 3}, {0x33, 4}, {0x34, 5}}},
         {.p = 0x24, .q = 0x34, .iram = {{0x20, 1}, {0x21, 2}, {0x22, 3}, {0x23, 4}}}},
        {"MVW wraps P from 0xFF to 0x00",
         {0x08},
         {.p = 0xFE,
          .q = 0x30,
          .iram = {{reg::I, 3}, {0x30, 0xA1}, {0x31, 0xA2}, {0x32, 0xA3}, {0x33, 0xA4}}},
         {.p = 0x02, .q = 0x34, .iram = {{0xFE, 0xA1}, {0xFF, 0xA2}, {0x00, 0xA3}, {0x01, 0xA4}}}},
        {"MVW wraps Q, reading I on the way",
         {0x08},
         {.p = 0x40, .q = 0xFF, .iram = {{reg::I, 1}, {0xFF, 0x77}}},
         {.p = 0x42, .q = 0x01, .iram = {{0x40, 0x77}, {0x41, 0x01}}}},
        {"MVW with P = Q + 1 spreads the byte at Q",
         {0x08},
         {.p = 0x21,
          .q = 0x20,
          .iram = {{reg::I, 3}, {0x20, 0x11}, {0x21, 0x22}, {0x22, 0x33}, {0x23, 0x44}}},
         {.p = 0x25, .q = 0x24, .iram = {{0x21, 0x11}, {0x22, 0x11}, {0x23, 0x11}, {0x24, 0x11}}}},
        {"MVW with P = Q changes no byte",
         {0x08},
         {.p = 0x20, .q = 0x20, .iram = {{reg::I, 2}, {0x20, 1}, {0x21, 2}, {0x22, 3}}},
         {.p = 0x23, .q = 0x23}},
        {"MVW keeps the run length it read from I",
         {0x08},
         {.p = 0x00,
          .q = 0x20,
          .iram = {{reg::I, 2}, {0x20, 0xAA}, {0x21, 0xBB}, {0x22, 0xCC}, {0x23, 0xDD}}},
         {.p = 0x03, .q = 0x23, .iram = {{reg::I, 0xAA}, {reg::J, 0xBB}, {reg::A, 0xCC}}}},
        {"MVB counts with J",
         {0x0A},
         {.p = 0x20,
          .q = 0x30,
          .iram = {{reg::I, 5}, {reg::J, 1}, {0x30, 1}, {0x31, 2}, {0x32, 3}}},
         {.p = 0x22, .q = 0x32, .iram = {{0x20, 1}, {0x21, 2}}}},
        {"MVB of 256 bytes with P = Q comes back to the start",
         {0x0A},
         {.p = 0x90, .q = 0x90, .iram = {{reg::J, 0xFF}, {0x90, 0x12}}},
         {}},
    });
}

// The exchange is done pair by pair, and later pairs see the results of earlier ones. With P = Q +
// 1 the bytes A B C become B A C after the first swap and B C A after the second, so the first
// byte travels to the end.
TEST(Block, ExchangesWithinInternalRam) {
    run_vectors({
        {"EXW of two bytes",
         {0x09},
         {.p = 0x20,
          .q = 0x30,
          .carry = 1,
          .iram = {{reg::I, 1}, {0x20, 1}, {0x21, 2}, {0x30, 3}, {0x31, 4}}},
         {.p = 0x22, .q = 0x32, .iram = {{0x20, 3}, {0x21, 4}, {0x30, 1}, {0x31, 2}}}},
        {"EXW with P = Q + 1 rotates three bytes",
         {0x09},
         {.p = 0x21, .q = 0x20, .iram = {{reg::I, 1}, {0x20, 0xA}, {0x21, 0xB}, {0x22, 0xC}}},
         {.p = 0x23, .q = 0x22, .iram = {{0x20, 0xB}, {0x21, 0xC}, {0x22, 0xA}}}},
        {"EXW with P = Q changes no byte",
         {0x09},
         {.p = 0x20, .q = 0x20, .iram = {{reg::I, 3}, {0x20, 1}, {0x21, 2}}},
         {.p = 0x24, .q = 0x24}},
        {"EXW of 256 bytes with P = Q comes back to the start",
         {0x09},
         {.p = 0x05, .q = 0x05, .zero = 1, .iram = {{reg::I, 0xFF}, {0x05, 0x12}}},
         {}},
        {"EXB counts with J",
         {0x0B},
         {.p = 0x20, .q = 0x30, .iram = {{reg::I, 4}, {0x20, 1}, {0x21, 2}, {0x30, 3}, {0x31, 4}}},
         {.p = 0x21, .q = 0x31, .iram = {{0x20, 3}, {0x30, 1}}}},
        {"EXB wraps P and exchanges J itself",
         {0x0B},
         {.p = 0xFF,
          .q = 0x40,
          .iram = {{reg::J, 2}, {0xFF, 0xF0}, {0x40, 0x40}, {0x41, 0x41}, {0x42, 0x42}}},
         {.p = 0x02,
          .q = 0x43,
          .iram = {{0xFF, 0x40},
                   {0x40, 0xF0},
                   {0x00, 0x41},
                   {0x41, 0x00},
                   {0x01, 0x42},
                   {0x42, 0x02}}}},
    });
}

// DP and P end differently: P stops one past the run, DP on the last byte used. Four bytes take P
// from 20 to 24 but DP from 1000 to 1003, and a run of one byte leaves DP where it was.
TEST(Block, TransfersWithExternalMemory) {
    run_vectors({
        {"MVWD of four bytes ends DP on the last",
         {0x18},
         {.dp = 0x1000,
          .p = 0x20,
          .zero = 1,
          .iram = {{reg::I, 3}},
          .memory = {{0x1000, 1}, {0x1001, 2}, {0x1002, 3}, {0x1003, 4}, {0x1004, 5}}},
         {.dp = 0x1003, .p = 0x24, .iram = {{0x20, 1}, {0x21, 2}, {0x22, 3}, {0x23, 4}}}},
        {"MVWD of one byte leaves DP",
         {0x18},
         {.dp = 0x1000, .p = 0x20, .memory = {{0x1000, 9}, {0x1001, 8}}},
         {.p = 0x21, .iram = {{0x20, 9}}}},
        {"MVWD wraps DP at 0xFFFF",
         {0x18},
         {.dp = 0xFFFF,
          .p = 0x20,
          .iram = {{reg::I, 1}},
          .memory = {{0xFFFF, 0x5F}, {0x0000, 0x50}}},
         {.dp = 0x0000, .p = 0x22, .iram = {{0x20, 0x5F}, {0x21, 0x50}}}},
        {"MVBD counts with J",
         {0x1A},
         {.dp = 0x1000,
          .p = 0x20,
          .iram = {{reg::I, 7}, {reg::J, 1}},
          .memory = {{0x1000, 1}, {0x1001, 2}}},
         {.dp = 0x1001, .p = 0x22, .iram = {{0x20, 1}, {0x21, 2}}}},
        {"EXWD of two bytes",
         {0x19},
         {.dp = 0x4000,
          .p = 0x30,
          .carry = 1,
          .iram = {{reg::I, 1}, {0x30, 0xA}, {0x31, 0xB}},
          .memory = {{0x4000, 0xC}, {0x4001, 0xD}}},
         {.dp = 0x4001,
          .p = 0x32,
          .iram = {{0x30, 0xC}, {0x31, 0xD}},
          .memory = {{0x4000, 0xA}, {0x4001, 0xB}}}},
        {"EXWD of one byte leaves DP",
         {0x19},
         {.dp = 0x4000, .p = 0x30, .iram = {{0x30, 0xA}}, .memory = {{0x4000, 0xC}}},
         {.p = 0x31, .iram = {{0x30, 0xC}}, .memory = {{0x4000, 0xA}}}},
        {"EXBD wraps P and keeps the length J gave",
         {0x1B},
         {.dp = 0xFFFF,
          .p = 0xFF,
          .iram = {{reg::J, 2}, {0xFF, 0xF0}},
          .memory = {{0xFFFF, 0x01}, {0x0000, 0x02}, {0x0001, 0x03}}},
         {.dp = 0x0001,
          .p = 0x02,
          .iram = {{0xFF, 0x01}, {reg::I, 0x02}, {reg::J, 0x03}},
          .memory = {{0xFFFF, 0xF0}, {0x0000, 0x00}, {0x0001, 0x02}}}},
    });
}

// A count of FF gives 256 bytes, the longest run. P then returns to its start, which is why no
// expected state names it, while DP moves by 255 to 30FF. The vectors are declared with their
// fixed parts, and the loop adds the byte lists.
TEST(Block, RunsOf256Bytes) {
    // MVWD over all of internal RAM from P = 0x40: I itself is overwritten at
    // the 193rd byte and the run still ends at 256.
    Vector mvwd{"MVWD",
                {0x18},
                {.dp = 0x3000, .p = 0x40, .carry = 1, .iram = {{reg::I, 0xFF}}},
                {.dp = 0x30FF}};
    // EXBD over all of internal RAM from P = 0x00, J exchanged on the way.
    Vector exbd{"EXBD", {0x1B}, {.dp = 0x3000, .p = 0x00}, {.dp = 0x30FF}};
    // FILM: every internal RAM byte, I and A among them, becomes A.
    Vector film{"FILM", {0x1E}, {.p = 0x10, .iram = {{reg::I, 0xFF}, {reg::A, 0x5A}}}, {}};
    // FILD writes only to memory, so the count in I, the fill byte in A, P and the set Z flag must
    // all survive.
    Vector fild{"FILD",
                {0x1F},
                {.dp = 0x3000, .zero = 1, .iram = {{reg::I, 0xFF}, {reg::A, 0x5A}}},
                {.dp = 0x30FF}};
    // DATA from BA = 0x3000 over all of internal RAM, its two address bytes included.
    Vector data{"DATA",
                {0x35},
                {.p = 0x80, .r = 0x50, .iram = {{reg::I, 0xFF}, {reg::A, 0x00}, {reg::B, 0x30}}},
                {}};
    // The counter is wider than a byte because an 8-bit one would never reach 256.
    for (unsigned i = 0; i < 256; ++i) {
        const auto index = static_cast<std::uint8_t>(i);
        const auto address = static_cast<std::uint16_t>(0x3000 + i);
        mvwd.before.memory.emplace_back(address, pattern_b(i));
        mvwd.after.iram.emplace_back(static_cast<std::uint8_t>(0x40 + i), pattern_b(i));
        // J is left out because it must hold the count. The pattern would put 0A there and end the
        // run after 11 bytes.
        if (index != reg::J) exbd.before.iram.emplace_back(index, pattern_a(i));
        exbd.before.memory.emplace_back(address, pattern_b(i));
        exbd.after.iram.emplace_back(index, pattern_b(i));
        // Memory receives what internal RAM held before the run, which for J is the count FF and
        // not the pattern byte.
        exbd.after.memory.emplace_back(address, index == reg::J ? 0xFF : pattern_a(i));
        film.after.iram.emplace_back(index, 0x5A);
        fild.after.memory.emplace_back(address, 0x5A);
        data.before.memory.emplace_back(address, pattern_b(i));
        // DATA stores its return address at 4F and 4E before it copies, so the run covers those
        // bytes too. 4F is reached at i = CF and ends as CF ^ A5 = 6A, with no trace of the
        // address.
        data.after.iram.emplace_back(static_cast<std::uint8_t>(0x80 + i), pattern_b(i));
    }
    exbd.before.iram.emplace_back(reg::J, 0xFF);
    run_vectors({mvwd, exbd, film, fild, data});
}

// Both fills write A over I + 1 bytes. FILM advances P to one past the run; FILD goes through DP,
// which ends on the last byte, and leaves P alone.
TEST(Block, Fills) {
    run_vectors({
        {"FILM of one byte",
         {0x1E},
         {.p = 0x30, .carry = 1, .zero = 1, .iram = {{reg::A, 0x5A}}},
         {.p = 0x31, .iram = {{0x30, 0x5A}}}},
        {"FILM past 0x7F",
         {0x1E},
         {.p = 0x7F, .iram = {{reg::I, 2}, {reg::A, 0x5A}}},
         {.p = 0x82, .iram = {{0x7F, 0x5A}, {0x80, 0x5A}, {0x81, 0x5A}}}},
        {"FILM over I keeps the run length",
         {0x1E},
         {.p = 0x00, .iram = {{reg::I, 3}, {reg::A, 0x77}}},
         {.p = 0x04, .iram = {{reg::I, 0x77}, {reg::J, 0x77}, {reg::B, 0x77}}}},
        {"FILD of one byte leaves DP",
         {0x1F},
         {.dp = 0x4000, .p = 0x30, .iram = {{reg::A, 0xA5}}},
         {.memory = {{0x4000, 0xA5}}}},
        {"FILD wraps DP at 0xFFFF",
         {0x1F},
         {.dp = 0xFFFF, .iram = {{reg::I, 2}, {reg::A, 0xA5}}},
         {.dp = 0x0001, .memory = {{0xFFFF, 0xA5}, {0x0000, 0xA5}, {0x0001, 0xA5}}}},
    });
}

// The order inside DATA matters. It reads the count from I, stores the address of the next
// instruction at R - 1 (high) and R - 2 (low), and only then takes the source address from BA. R
// itself does not move. R = 01 shows that the count comes before the store, and R = 04 that BA is
// read after it: the store makes BA 2001, and the copy starts there instead of at 3000.
TEST(Block, Data) {
    // From 21FF the next address is 2200, so both stored bytes differ from those of the
    // instruction's own address, and the 99 at 4E makes the written 00 visible. The stack
    // addresses wrap as well: R = 00 stores at FF and FE. Once taken, the source address is
    // stepped apart from BA, so a run over A and B still reads 3000 to 3003.
    run_vectors({
        {"DATA leaves the next address below the stack top",
         {0x35},
         {.p = 0x10,
          .r = 0x50,
          .iram = {{reg::I, 2}, {reg::A, 0x00}, {reg::B, 0x30}},
          .memory = {{0x3000, 0xD1}, {0x3001, 0xD2}, {0x3002, 0xD3}, {0x3003, 0xD4}}},
         {.p = 0x13,
          .iram = {{0x4F, 0x20}, {0x4E, 0x01}, {0x10, 0xD1}, {0x11, 0xD2}, {0x12, 0xD3}}}},
        {"DATA keeps DP and the flags",
         {0x35},
         {.dp = 0x1234,
          .p = 0x10,
          .r = 0x50,
          .carry = 1,
          .zero = 1,
          .iram = {{reg::B, 0x30}},
          .memory = {{0x3000, 0xD1}}},
         {.p = 0x11, .iram = {{0x4F, 0x20}, {0x4E, 0x01}, {0x10, 0xD1}}}},
        {"DATA stores the address after itself, not its own",
         {0x35},
         {.p = 0x10, .r = 0x50, .iram = {{reg::B, 0x30}, {0x4E, 0x99}}, .memory = {{0x3000, 0xD1}}},
         {.p = 0x11, .iram = {{0x4F, 0x22}, {0x4E, 0x00}, {0x10, 0xD1}}},
         0x21FF},
        {"DATA reads on from the address taken while the run overwrites BA",
         {0x35},
         {.p = 0x01,
          .r = 0x50,
          .iram = {{reg::I, 3}, {reg::A, 0x00}, {reg::B, 0x30}},
          .memory = {{0x3000, 0xD1}, {0x3001, 0xD2}, {0x3002, 0xD3}, {0x3003, 0xD4}}},
         {.p = 0x05,
          .iram = {{0x4F, 0x20},
                   {0x4E, 0x01},
                   {0x01, 0xD1},
                   {0x02, 0xD2},
                   {0x03, 0xD3},
                   {0x04, 0xD4}}}},
        {"DATA with R = 0x04 copies from the address it stored in BA",
         {0x35},
         {.p = 0x30,
          .r = 0x04,
          .iram = {{reg::I, 1}, {reg::A, 0x00}, {reg::B, 0x30}},
          .memory = {{0x2001, 0xE1}, {0x2002, 0xE2}, {0x3000, 0xD1}, {0x3001, 0xD2}}},
         {.p = 0x32, .iram = {{reg::B, 0x20}, {reg::A, 0x01}, {0x30, 0xE1}, {0x31, 0xE2}}}},
        {"DATA with R = 0x00 stores at 0xFF and 0xFE",
         {0x35},
         {.p = 0x10, .iram = {{reg::B, 0x30}}, .memory = {{0x3000, 0xD1}}},
         {.p = 0x11, .iram = {{0xFF, 0x20}, {0xFE, 0x01}, {0x10, 0xD1}}}},
        {"DATA with R = 0x01 overwrites I after reading it",
         {0x35},
         {.p = 0x10,
          .r = 0x01,
          .iram = {{reg::I, 1}, {reg::B, 0x30}},
          .memory = {{0x3000, 0xD1}, {0x3001, 0xD2}, {0x3002, 0xD3}}},
         {.p = 0x12, .iram = {{reg::I, 0x20}, {0xFF, 0x01}, {0x10, 0xD1}, {0x11, 0xD2}}}},
        {"DATA wraps its source at 0xFFFF",
         {0x35},
         {.p = 0x10,
          .r = 0x50,
          .iram = {{reg::I, 1}, {reg::A, 0xFF}, {reg::B, 0xFF}},
          .memory = {{0xFFFF, 0xD1}, {0x0000, 0xD2}}},
         {.p = 0x12, .iram = {{0x4F, 0x20}, {0x4E, 0x01}, {0x10, 0xD1}, {0x11, 0xD2}}}},
    });
}

// The expected change is empty in these cases, so pc has to advance by the instruction's length
// and everything else must stay.
TEST(Inert, ChangeNothingButPc) {
    // A busy machine, so that any write or flag change shows.
    const StateChange busy{.dp = 0x3000,
                           .p = 0x10,
                           .q = 0x20,
                           .r = 0x50,
                           .carry = 1,
                           .zero = 1,
                           .iram = {{reg::I, 0x03},
                                    {reg::J, 0x02},
                                    {reg::A, 0x81},
                                    {reg::B, 0x30},
                                    {reg::X, 0x34},
                                    {reg::X + 1, 0x12},
                                    {reg::Y, 0x78},
                                    {reg::Y + 1, 0x56},
                                    {0x10, 0x11},
                                    {0x20, 0x22}},
                           .memory = {{0x3000, 0x99}, {0x1234, 0x44}}};
    for (std::uint8_t op : {0x0C, 0x0D, 0x0E, 0x0F, 0x1C, 0x1D, 0x4D, 0x4F, 0x6F, 0xCE, 0xD3}) {
        // As a plain uint8_t the opcode would be printed as a character instead of a number.
        SCOPED_TRACE(static_cast<int>(op));
        run_vector({"inert, length 1", {op}, busy, {}});
        // The busy state has both flags set already, so an instruction that wrongly set one would
        // pass there; starting with them clear catches it.
        run_vector({"inert, length 1, flags clear", {op}, {.carry = 0, .zero = 0}, {}});
    }
    // The largest operand makes no difference to the state: pc moves on by two and nothing else
    // changes.
    run_vector({"WAIT steps over its operand", {0x4E, 0xFF}, busy, {}});
    // The operand is fetched from 0000, and FFFF + 2 wraps to 0001 in 16 bits.
    run_vector({"WAIT at 0xFFFF wraps pc", {0x4E, 0x05}, busy, {.pc = 0x0001}, 0xFFFF});
}

}  // namespace
}  // namespace tabrun::testing
