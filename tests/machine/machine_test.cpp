// The Machine as an embedding program uses it: runs that end with a Stop,
// step limits, breakpoints, interrupts, and machines side by side.
#include "tabrun/machine.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/embedded.hpp"
#include "support/in_process.hpp"
#include "support/run_tabrun.hpp"
#include "tabrun/streams.hpp"

namespace tabrun::testing {
namespace {

// NOP, NOP, NOP, then JRM back to 0x2000: an endless loop of four instructions.
const Bytes endless = {0x4D, 0x4D, 0x4D, 0x2D, 0x04};

TEST(Machine, EveryWayARunEnds) {
    struct Case {
        const char* name;
        Bytes code;
        RunLimits limits;
        StopReason reason;
        int status;
        std::uint16_t pc;
        const char* message;
    };
    const Case cases[] = {
        {"power-off", power_off, {}, StopReason::power_off, 0, 0x2006, "PowerOff..exit"},
        {"undefined opcode",
         {0x4D, 0x16},
         {},
         StopReason::undefined_opcode,
         1,
         0x2002,
         "2002 : 16 unknown opcode error"},
        {"step limit", endless, {.max_steps = 6}, StopReason::step_limit, 3, 0x2002, ""},
        {"breakpoint", endless, {.breakpoints = {0x2003}}, StopReason::breakpoint, 0, 0x2003, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Embedded e(c.code);
        const Stop stop = e.machine.run(c.limits);
        EXPECT_EQ(stop.reason, c.reason);
        EXPECT_EQ(stop.status, c.status);
        EXPECT_EQ(stop.pc, c.pc);
        EXPECT_EQ(e.machine.state().pc, c.pc);
        EXPECT_EQ(stop.message, c.message);
        EXPECT_EQ(stop.ended(), c.status == 0 ? c.reason == StopReason::power_off : c.status == 1);
    }
}

TEST(Machine, LoadFailuresAreValues) {
    Embedded e;
    const LoadResult hex = e.machine.load_hex_source("no-such-file.hex");
    ASSERT_TRUE(hex.fatal);
    EXPECT_EQ(hex.fatal->reason, StopReason::fatal_error);
    EXPECT_EQ(hex.fatal->status, 1);
    EXPECT_EQ(hex.fatal->message, "'no-such-file.hex' open error");
    EXPECT_FALSE(e.machine.load_core_image(0x2000, "no-such-file", false));
    EXPECT_FALSE(e.machine.load_core_image(0x2000, "no-such-file", false).fatal);
    EXPECT_EQ(e.printed(), "");
}

TEST(Machine, StepLimitsOfZeroOneAndMany) {
    for (std::uint64_t limit : {0u, 1u, 2u, 4u, 5u, 1000u, 100003u}) {
        SCOPED_TRACE(limit);
        Embedded e(endless);
        const Stop stop = e.machine.run({.max_steps = limit});
        EXPECT_EQ(stop.reason, StopReason::step_limit);
        EXPECT_EQ(stop.steps, limit);
        // Four instructions a round: the limit says where pc stands.
        const std::uint16_t at[] = {0x2000, 0x2001, 0x2002, 0x2003};
        EXPECT_EQ(stop.pc, at[limit % 4]);
    }
}

TEST(Machine, BreakpointsHitStartOnAndSeveral) {
    Embedded e(endless);
    RunLimits limits{.breakpoints = {0x2001, 0x2003}};
    Stop stop = e.machine.run(limits);
    EXPECT_EQ(stop.reason, StopReason::breakpoint);
    EXPECT_EQ(stop.pc, 0x2001);
    EXPECT_EQ(stop.steps, 1u);
    // Continuing from a breakpoint runs its instruction first.
    stop = e.machine.run(limits);
    EXPECT_EQ(stop.pc, 0x2003);
    EXPECT_EQ(stop.steps, 2u);
    stop = e.machine.run(limits);
    EXPECT_EQ(stop.pc, 0x2001);
    EXPECT_EQ(stop.steps, 2u);  // JRM, NOP at 2000
    // A limit reached before the breakpoint ends the run; a step that lands
    // on the breakpoint reports the breakpoint.
    stop = e.machine.run({.max_steps = 1, .breakpoints = {0x2003}});
    EXPECT_EQ(stop.reason, StopReason::step_limit);
    stop = e.machine.run({.max_steps = 1, .breakpoints = {0x2003}});
    EXPECT_EQ(stop.reason, StopReason::breakpoint);
    EXPECT_EQ(stop.pc, 0x2003);
    // A single step from a breakpoint executes it: JRM back to 2000.
    EXPECT_EQ(e.machine.run({.max_steps = 1, .breakpoints = {0x2003}}).pc, 0x2000);
}

TEST(Machine, BreakpointsAtEveryAddressAreAllowed) {
    Breakpoints all;
    for (std::uint32_t a = 0; a < memory_size; ++a) all.set(static_cast<std::uint16_t>(a));
    EXPECT_EQ(all.size(), memory_size);
    all.clear(0x2000);
    all.clear(0x2000);
    EXPECT_EQ(all.size(), memory_size - 1);
    EXPECT_FALSE(all.contains(0x2000));
    EXPECT_TRUE(all.contains(0xFFFF));
    Embedded e(endless);
    EXPECT_EQ(e.machine.run({.breakpoints = all}).pc, 0x2001);
}

TEST(Machine, CopiesOfBreakpointsChangeApart) {
    Breakpoints a{0x2000, 0x2001};
    Breakpoints b = a;
    b.set(0x3000);
    b.clear(0x2000);
    Breakpoints c = b;
    c = a;
    a.clear(0x2001);
    EXPECT_TRUE(a.contains(0x2000));
    EXPECT_FALSE(a.contains(0x2001));
    EXPECT_FALSE(a.contains(0x3000));
    EXPECT_EQ(a.size(), 1u);
    EXPECT_FALSE(b.contains(0x2000));
    EXPECT_TRUE(b.contains(0x2001) && b.contains(0x3000));
    EXPECT_EQ(b.size(), 2u);
    EXPECT_TRUE(c.contains(0x2000) && c.contains(0x2001));
    EXPECT_EQ(c.size(), 2u);
}

TEST(Machine, InterruptStopsARunningMachine) {
    Embedded e(endless);
    std::thread stopper([&e] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        e.machine.interrupt();
    });
    const Stop stop = e.machine.run();
    stopper.join();
    EXPECT_EQ(stop.reason, StopReason::interrupted);
    EXPECT_EQ(stop.status, 130);
    EXPECT_GT(stop.steps, 0u);
    // The request is used up: the next run goes on until its own limit.
    EXPECT_EQ(e.machine.run({.max_steps = 8}).reason, StopReason::step_limit);
    // A request made between runs stops the next one before its first instruction.
    e.machine.interrupt();
    const Stop early = e.machine.run();
    EXPECT_EQ(early.reason, StopReason::interrupted);
    EXPECT_EQ(early.steps, 0u);
    EXPECT_EQ(early.pc, stop.pc);
}

TEST(Machine, TraceCanGoToItsOwnOutput) {
    // The trace sink outlives the machine, as the machine's own sinks do.
    std::string trace;
    StringOutput trace_sink(trace);
    Embedded e({0x4D, 0x16});
    e.machine.set_trace_output(&trace_sink);
    e.machine.state().trace_flags = trace_bit::on;
    e.machine.run();
    trace_sink.flush();
    EXPECT_EQ(trace,
              "2000: 4d        (1) p:00 q:00 r:00 dp:0000 f:00 NOP\n"
              "2001: 16        (1) p:00 q:00 r:00 dp:0000 f:00 ERR\n");
    EXPECT_EQ(e.printed(), "");
}

// Two machines, each running its own example one step at a time in turn,
// get exactly what each gets when it runs alone.
TEST(Machine, TwoMachinesInterleavedStepByStep) {
    const std::string examples = std::string(TABRUN_SOURCE_DIR) + "/examples/";
    struct Run {
        std::string name;
        std::string input;
    };
    const Run runs[2] = {{"random.hex", ""}, {"echo.hex", "one\ntwo\n"}};
    std::string alone_output[2];
    std::vector<std::uint8_t> alone_memory[2];
    for (int i = 0; i < 2; ++i) {
        Embedded e({}, runs[i].input);
        ASSERT_TRUE(e.machine.load_hex_source(examples + runs[i].name));
        EXPECT_EQ(e.machine.run().reason, StopReason::power_off);
        alone_output[i] = e.printed();
        const std::uint8_t* m = e.machine.state().memory.get();
        alone_memory[i].assign(m, m + memory_size);
    }
    Embedded both[2] = {Embedded({}, runs[0].input), Embedded({}, runs[1].input)};
    bool ended[2] = {false, false};
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(both[i].machine.load_hex_source(examples + runs[i].name));
    while (!ended[0] || !ended[1]) {
        for (int i = 0; i < 2; ++i) {
            if (!ended[i]) ended[i] = both[i].machine.step().ended();
        }
    }
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(runs[i].name);
        EXPECT_EQ(both[i].printed(), alone_output[i]);
        EXPECT_EQ(
            std::memcmp(both[i].machine.state().memory.get(), alone_memory[i].data(), memory_size),
            0);
    }
    EXPECT_NE(alone_output[0], alone_output[1]);
}

class MachineFiles : public ScratchDir {};

TEST_F(MachineFiles, LabelsAndLoadedBytesOfEveryLoad) {
    write_file("a.hex", ".addr:2000 :start 12 34 :next 56\n");
    write_file("b.bin", std::string("xy"));
    Embedded e;
    ASSERT_TRUE(e.machine.load_hex_source(path("a.hex").string(), false));
    ASSERT_TRUE(e.machine.load_core_image(0x3000, path("b.bin").string(), false));
    ASSERT_EQ(e.machine.labels().size(), 2u);
    EXPECT_EQ(e.machine.labels()[0].name, "start");
    EXPECT_EQ(e.machine.labels()[1].value, 0x2002);
    const MemoryMap& loaded = e.machine.loaded();
    EXPECT_EQ(loaded.count(), 5u);
    EXPECT_TRUE(loaded[0x2000] && loaded[0x2002] && loaded[0x3001]);
    EXPECT_FALSE(loaded[0x2003]);
}

}  // namespace
}  // namespace tabrun::testing

namespace tabrun::testing {
namespace {

// Watched ranges at and past the ends of internal RAM and memory are cut
// there: nothing is read outside them, and the bytes inside still count.
TEST(Machine, WatchesAreCutAtTheEndsOfTheirMemory) {
    // LIA 01, EXAM with P = FF: the last byte of internal RAM becomes 01.
    Embedded e({0x02, 0x01, 0xDB, 0x4D, 0x4D});
    e.machine.state().p = 0xFF;
    RunLimits limits;
    limits.max_steps = 4;
    limits.watches = {{.iram = true, .start = 0xFA, .length = 16},
                      {.iram = true, .start = 0x1FF, .length = 4},
                      {.iram = false, .start = 0xFFFE, .length = 9}};
    const Stop stop = e.machine.run(limits);
    EXPECT_EQ(stop.reason, StopReason::watch);
    EXPECT_EQ(stop.watch, 0u);
    EXPECT_EQ(stop.pc, 0x2003);
    EXPECT_EQ(e.machine.state().iram[0xFF], 0x01);
}

}  // namespace
}  // namespace tabrun::testing
