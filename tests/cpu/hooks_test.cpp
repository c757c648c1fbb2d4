// Hooks on a Machine: the write hooks' calls for a table of programs (stores,
// a block fill across the end of a range, the stack, the byte a taken
// relative jump leaves below it), exec hooks that stop and go on, port
// hooks, and hooks added while the machine runs.
#include "tabrun/hooks.hpp"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "support/embedded.hpp"
#include "support/in_process.hpp"

namespace tabrun::testing {
namespace {

using Call = std::tuple<std::uint16_t, std::uint16_t, std::uint8_t, std::uint8_t>;  // pc, address,
                                                                                    // value, old

std::vector<Call> writes_of(const Bytes& code, Space space, std::uint16_t start,
                            std::uint32_t length, std::uint8_t r = 0x5B) {
    Embedded e(code + power_off);
    e.machine.state().r = r;
    std::vector<Call> calls;
    e.machine.hooks().on_write(space, start, length, [&](const MemoryWrite& w) {
        EXPECT_EQ(w.space, space);
        calls.emplace_back(w.pc, w.address, w.value, w.old_value);
        return true;
    });
    EXPECT_EQ(e.machine.run().reason, StopReason::power_off);
    return calls;
}

TEST(Hooks, WritesOfATableOfPrograms) {
    struct Case {
        const char* name;
        Bytes code;
        Space space;
        std::uint16_t start;
        std::uint32_t length;
        std::vector<Call> calls;
    };
    const Case cases[] = {
        {"STD, then the same byte again: no change, no call",
         {0x10, 0x30, 0x05, 0x02, 0x42, 0x52, 0x52},  // LIDP 3005, LIA 42, STD, STD
         Space::memory,
         0x3000,
         16,
         {{0x2005, 0x3005, 0x42, 0x00}}},
        {"a store outside the range",
         {0x10, 0x30, 0x10, 0x02, 0x42, 0x52},  // LIDP 3010, LIA 42, STD
         Space::memory,
         0x3000,
         16,
         {}},
        {"FILD across the end of the range",
         {0x00, 0x03, 0x02, 0x77, 0x10, 0x30, 0x0E, 0x1F},  // LII 3, LIA 77, LIDP 300E, FILD
         Space::memory,
         0x3000,
         16,
         {{0x2007, 0x300E, 0x77, 0x00}, {0x2007, 0x300F, 0x77, 0x00}}},
        {"PUSH and POP",
         {0x02, 0x99, 0x34, 0x5B},  // LIA 99, PUSH, POP
         Space::iram,
         0x58,
         4,
         {{0x2002, 0x5A, 0x99, 0x00}}},
        {"CALL pushes the return address, RET leaves it",
         {0x78, 0x20, 0x06, 0x79, 0x20, 0x07, 0x37},  // CALL 2006, JP 2007, RET
         Space::iram,
         0x59,
         2,
         {{0x2000, 0x59, 0x03, 0x00}, {0x2000, 0x5A, 0x20, 0x00}}},
        {"a taken relative jump leaves its target's low byte below the stack",
         {0x2C, 0x01, 0x4D, 0x4D},  // JRP to 2002
         Space::iram,
         0x5A,
         1,
         {{0x2000, 0x5A, 0x02, 0x00}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(writes_of(c.code, c.space, c.start, c.length), c.calls);
    }
}

// NOP, NOP, NOP, then power-off.
const Bytes nops = {0x4D, 0x4D, 0x4D};

TEST(Hooks, AnExecHookStopsBeforeItsInstructionAndTheNextRunGoesOn) {
    Embedded e(nops + power_off);
    std::vector<std::uint16_t> seen;
    e.machine.hooks().on_exec(0x2001, 2, [&](std::uint16_t pc) {
        seen.push_back(pc);
        return pc != 0x2002;
    });
    Stop stop = e.machine.run();
    EXPECT_EQ(stop.reason, StopReason::hook);
    EXPECT_EQ(stop.status, 0);
    EXPECT_EQ(stop.pc, 0x2002);
    EXPECT_EQ(stop.steps, 2u) << "the hooked instruction has not run";
    stop = e.machine.run();
    EXPECT_EQ(stop.reason, StopReason::power_off);
    EXPECT_EQ(seen, (std::vector<std::uint16_t>{0x2001, 0x2002}));
}

TEST(Hooks, PortHooksSeeTheBytesMoved) {
    // INA, LIP 5c, EXAM, OUTA: reads 'k' and writes it back out.
    Embedded e(Bytes{0x4C, 0x12, 0x5C, 0xDB, 0x5D} + power_off, "k");
    std::vector<std::tuple<std::uint16_t, std::uint8_t, std::uint8_t>> seen;
    const int id = e.machine.hooks().on_port([&](const PortAccess& p) {
        seen.emplace_back(p.pc, p.opcode, p.value);
        return true;
    });
    EXPECT_EQ(e.machine.run().reason, StopReason::power_off);
    EXPECT_EQ(e.printed(), "k");
    const std::vector<std::tuple<std::uint16_t, std::uint8_t, std::uint8_t>> expected = {
        {0x2000, 0x4C, 'k'}, {0x2004, 0x5D, 'k'}, {0x200A, 0xDF, 0x08}};
    EXPECT_EQ(seen, expected);
    EXPECT_TRUE(e.machine.hooks().remove(id));
    EXPECT_FALSE(e.machine.hooks().remove(id));
    EXPECT_TRUE(e.machine.hooks().empty());
}

TEST(Hooks, AHookAddedWhileRunningFiresFromTheNextInstruction) {
    // NOP, then LIDP 3000, LIA 1, STD.
    Embedded e(Bytes{0x4D, 0x10, 0x30, 0x00, 0x02, 0x01, 0x52} + power_off);
    std::vector<Call> calls;
    e.machine.hooks().on_exec(0x2000, 1, [&](std::uint16_t) {
        e.machine.hooks().on_write(Space::memory, 0x3000, 1, [&](const MemoryWrite& w) {
            calls.emplace_back(w.pc, w.address, w.value, w.old_value);
            return false;
        });
        return true;
    });
    const Stop stop = e.machine.run();
    EXPECT_EQ(stop.reason, StopReason::hook);
    EXPECT_EQ(stop.pc, 0x2007) << "the write has happened";
    EXPECT_EQ(calls, (std::vector<Call>{{0x2006, 0x3000, 0x01, 0x00}}));
}

TEST(Hooks, CallAndLimitsWorkWithHooks) {
    Embedded e(nops + power_off);
    int execs = 0;
    e.machine.hooks().on_exec(0x2000, 0x10000, [&](std::uint16_t) {
        ++execs;
        return true;
    });
    const Stop stop = e.machine.run({.max_steps = 2});
    EXPECT_EQ(stop.reason, StopReason::step_limit);
    EXPECT_EQ(execs, 2) << "an instruction the limit stops is not hooked";
}

}  // namespace
}  // namespace tabrun::testing
