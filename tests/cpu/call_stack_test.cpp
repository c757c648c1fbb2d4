// Calls, returns, pushes and pops, LOOP with REAVE, and SET: one step each,
// the whole state compared; a few short sequences where the instructions
// only make sense together.
#include "support/machine_fixture.hpp"

namespace tabrun::testing {
namespace {

// What an expectation leaves out must stay as it was, except pc, which then moves past the
// instruction. So carry = 1 before and no carry after means that CALL keeps the flag.
TEST(CallReturn, PushTheNextAddressHighByteFirstAndJump) {
    // CALL is three bytes long, so at 0x2000 it pushes 0x2003: 0x20 goes to R-1 = 5F, 0x03 to R-2
    // = 5E. Stack index and return address both wrap: from R=1 the low byte lands at FF, and
    // 0xFFFE + 3 gives 0001. CAL is two bytes and takes the top five bits of its target from the
    // low five of its opcode, so E3 45 goes to 0345.
    run_vectors({
        {"CALL",
         {0x78, 0x30, 0x00},
         {.r = 0x60, .carry = 1, .zero = 1},
         {.pc = 0x3000, .r = 0x5E, .iram = {{0x5F, 0x20}, {0x5E, 0x03}}}},
        {"CALL from R=0",
         {0x78, 0x30, 0x00},
         {},
         {.pc = 0x3000, .r = 0xFE, .iram = {{0xFF, 0x20}, {0xFE, 0x03}}}},
        {"CALL from R=1 wraps",
         {0x78, 0x30, 0x00},
         {.r = 0x01},
         {.pc = 0x3000, .r = 0xFF, .iram = {{0x00, 0x20}, {0xFF, 0x03}}}},
        {"CALL at FFFE returns to 0001",
         {0x78, 0x12, 0x34},
         {.r = 0x60},
         {.pc = 0x1234, .r = 0x5E, .iram = {{0x5F, 0x00}, {0x5E, 0x01}}},
         0xFFFE},
        {"CAL E3 45",
         {0xE3, 0x45},
         {.r = 0x60, .carry = 1},
         {.pc = 0x0345, .r = 0x5E, .iram = {{0x5F, 0x20}, {0x5E, 0x02}}}},
        {"CAL E0 00",
         {0xE0, 0x00},
         {.r = 0x60},
         {.pc = 0x0000, .r = 0x5E, .iram = {{0x5F, 0x20}, {0x5E, 0x02}}}},
        {"CAL FF FF",
         {0xFF, 0xFF},
         {.r = 0x60, .zero = 1},
         {.pc = 0x1FFF, .r = 0x5E, .iram = {{0x5F, 0x20}, {0x5E, 0x02}}}},
        {"CAL at FFFF reads its opcode back across the wrap",
         {0xF2, 0x34},
         {.r = 0x60},
         {.pc = 0x1234, .r = 0x5E, .iram = {{0x5F, 0x00}, {0x5E, 0x01}}},
         0xFFFF},
        {"RET",
         {0x37},
         {.r = 0x5E, .carry = 1, .iram = {{0x5E, 0x03}, {0x5F, 0x20}}},
         {.pc = 0x2003, .r = 0x60}},
        {"RET at R=FF takes the high byte from 00",
         {0x37},
         {.r = 0xFF, .iram = {{0xFF, 0x34}, {0x00, 0x12}}},
         {.pc = 0x1234, .r = 0x01}},
        {"RET at R=FE leaves R=0",
         {0x37},
         {.r = 0xFE, .iram = {{0xFE, 0x00}, {0xFF, 0x40}}},
         {.pc = 0x4000, .r = 0x00}},
    });
}

TEST(CallReturn, RetAfterCallContinuesAfterTheCall) {
    MachineState s = fresh_machine();
    place(s, 0x2000, {0x78, 0x30, 0x00});  // CALL 3000
    place(s, 0x3000, {0x37});              // RET
    s.pc = 0x2000;
    s.r = 0x60;
    step(s);
    step(s);
    // RET undoes both halves of CALL: pc is 0x2000 plus CALL's three bytes, and R gets back the
    // two taken off it.
    EXPECT_EQ(s.pc, 0x2003);
    EXPECT_EQ(s.r, 0x60);
}

TEST(Stack, PushPopAndReaveKeepTheFlags) {
    // Both flags are clear in the first pass and set in the second, so an instruction that forces
    // a flag one way fails in one of them.
    for (std::uint8_t flags : {0, 1}) {
        const StateChange f = {.carry = flags, .zero = flags};
        // Sets the flags in its own copy of a state before. The expectations are not wrapped,
        // since a flag missing there means unchanged.
        auto with = [&f](StateChange s) {
            s.carry = f.carry;
            s.zero = f.zero;
            return s;
        };
        // PUSH lowers R and then stores, POP loads and then raises R, both modulo 256. REAVE
        // zeroes the byte at R and leaves R alone.
        run_vectors({
            {"PUSH",
             {0x34},
             with({.r = 0x50, .iram = {{reg::A, 0xA5}}}),
             {.r = 0x4F, .iram = {{0x4F, 0xA5}}}},
            {"PUSH from R=0",
             {0x34},
             with({.iram = {{reg::A, 0xA5}}}),
             {.r = 0xFF, .iram = {{0xFF, 0xA5}}}},
            {"POP leaves the byte",
             {0x5B},
             with({.r = 0x4F, .iram = {{0x4F, 0x5A}}}),
             {.r = 0x50, .iram = {{reg::A, 0x5A}}}},
            {"POP from R=FF",
             {0x5B},
             with({.r = 0xFF, .iram = {{0xFF, 0x5A}}}),
             {.r = 0x00, .iram = {{reg::A, 0x5A}}}},
            {"REAVE", {0xD8}, with({.r = 0x4F, .iram = {{0x4F, 0x07}}}), {.iram = {{0x4F, 0x00}}}},
            {"REAVE at R=0", {0xD8}, with({.iram = {{0x00, 0x07}}}), {.iram = {{0x00, 0x00}}}},
        });
    }
}

// LOOP at 0x2000 with n = 0x10 and the counter at iram[0x50]; a taken LOOP
// goes to 0x1FF1 and, unlike the relative jumps, stores no target byte.
TEST(Loop, CountsDownAndEndsOnceTheCounterWasZero) {
    // LOOP takes one from the byte at R; C tells that it borrowed, Z that the result is 0. Without
    // a borrow it jumps to its operand's address minus n, 0x2001 - 0x10 = 0x1FF1; with one it
    // raises R and falls through. So a counter of 1 still jumps.
    run_vectors({
        {"counter 2 goes on",
         {0x2F, 0x10},
         {.r = 0x50, .carry = 1, .zero = 1, .iram = {{0x50, 0x02}}},
         {.pc = 0x1FF1, .carry = 0, .zero = 0, .iram = {{0x50, 0x01}}}},
        {"counter 1 goes on with Z set",
         {0x2F, 0x10},
         {.r = 0x50, .carry = 1, .iram = {{0x50, 0x01}}},
         {.pc = 0x1FF1, .carry = 0, .zero = 1, .iram = {{0x50, 0x00}}}},
        {"counter FF goes on",
         {0x2F, 0x10},
         {.r = 0x50, .iram = {{0x50, 0xFF}}},
         {.pc = 0x1FF1, .iram = {{0x50, 0xFE}}}},
        {"counter 0 ends and is dropped",
         {0x2F, 0x10},
         {.r = 0x50, .zero = 1},
         {.r = 0x51, .carry = 1, .zero = 0, .iram = {{0x50, 0xFF}}}},
        {"counter 0 at R=FF drops R to 0",
         {0x2F, 0x10},
         {.r = 0xFF},
         {.r = 0x00, .carry = 1, .iram = {{0xFF, 0xFF}}}},
        {"n=1 goes back to its own opcode",
         {0x2F, 0x01},
         {.r = 0x50, .iram = {{0x50, 0x03}}},
         {.pc = 0x2000, .iram = {{0x50, 0x02}}}},
        {"backward across 0000",
         {0x2F, 0x10},
         {.r = 0x50, .iram = {{0x50, 0x03}}},
         {.pc = 0xFFF3, .iram = {{0x50, 0x02}}},
         0x0002},
    });
}

// Counter k pushed, then a body of INCK and LOOP: K counts the turns.
TEST(Loop, RunsTheBodyCounterPlusOneTimesAndReaveEndsItAtOnce) {
    // 255 is the edge: its 256 turns bring K back to 0, hence the mask in the check.
    for (std::uint8_t k : {0, 1, 5, 255}) {
        MachineState s = fresh_machine();
        // LOOP's operand is at 0x2005, and 0x2005 - 2 is INCK at 0x2003. The NOP is not run; its
        // address marks the exit.
        place(s, 0x2000,
              {0x02, k, 0x34, 0x48, 0x2F, 0x02, 0x4D});  // LIA k, PUSH, INCK, LOOP -2, NOP
        s.pc = 0x2000;
        while (s.pc != 0x2006) step(s);
        EXPECT_EQ(s.iram[reg::K], (k + 1) & 0xFF) << int(k);
        EXPECT_EQ(s.r, 0x00) << int(k);
        EXPECT_EQ(s.carry, 1) << int(k);
    }
    // REAVE turns the counter 9 into 0, so the LOOP at 0x2001 borrows on its first turn and falls
    // through to 0x2003.
    MachineState s = fresh_machine();
    place(s, 0x2000, {0xD8, 0x2F, 0x05});  // REAVE, LOOP
    s.pc = 0x2000;
    s.r = 0x50;
    s.iram[0x50] = 0x09;
    step(s);
    step(s);
    EXPECT_EQ(s.pc, 0x2003);
    EXPECT_EQ(s.r, 0x51);
    EXPECT_EQ(s.iram[0x50], 0xFF);
    EXPECT_EQ(s.carry, 1);
    EXPECT_EQ(s.zero, 0);
}

TEST(Set, LoadsCaseCountAndPushesTheAddressAsAReturnAddress) {
    // The address is pushed in the order CALL uses. The 0x77 at 5B beforehand shows that a low
    // byte of 00 is really stored. SET is four bytes long, so from FFFD it goes on at 0001.
    run_vectors({
        {"SET",
         {0x7A, 0x02, 0x21, 0x00},
         {.r = 0x5D, .carry = 1, .zero = 1, .iram = {{0x5B, 0x77}}},
         {.r = 0x5B, .case_count = 0x02, .iram = {{0x5C, 0x21}, {0x5B, 0x00}}}},
        {"SET from R=1 wraps",
         {0x7A, 0xFF, 0x12, 0x34},
         {.r = 0x01, .case_count = 0x09},
         {.r = 0xFF, .case_count = 0xFF, .iram = {{0x00, 0x12}, {0xFF, 0x34}}}},
        {"SET at FFFD with its operands across FFFF",
         {0x7A, 0x03, 0x12, 0x34},
         {.r = 0x60},
         {.pc = 0x0001, .r = 0x5E, .case_count = 0x03, .iram = {{0x5F, 0x12}, {0x5E, 0x34}}},
         0xFFFD},
    });
}

// SET 1 with continuation 0x2100, CASE on A = 0x22 selects the routine at
// 0x3000, whose RET continues at 0x2100 with the stack as it was.
TEST(Set, CaseRoutineReturnsToTheAddressSetPushed) {
    MachineState s = fresh_machine();
    // The count 1 stands for two entries, 11 to 4000 and 22 to 3000, followed by the default
    // address 5000.
    place(s, 0x2000,
          {0x7A, 0x01, 0x21, 0x00, 0x69, 0x11, 0x40, 0x00, 0x22, 0x30, 0x00, 0x50, 0x00});
    place(s, 0x3000, {0x37});
    s.pc = 0x2000;
    s.r = 0x60;
    s.iram[reg::A] = 0x22;
    step(s);  // SET
    step(s);  // CASE
    EXPECT_EQ(s.pc, 0x3000);
    // SET took two off R and CASE pushes nothing, so RET finds SET's address on top.
    EXPECT_EQ(s.r, 0x5E);
    step(s);  // RET
    EXPECT_EQ(s.pc, 0x2100);
    EXPECT_EQ(s.r, 0x60);
    EXPECT_EQ(s.case_count, 0x01);
}

}  // namespace
}  // namespace tabrun::testing
