// Calling a routine of a loaded program, running to a label, looking labels
// up both ways, and the stops those runs end with.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>

#include "support/embedded.hpp"
#include "support/run_tabrun.hpp"
#include "tabrun/assembler.hpp"
#include "tabrun/files.hpp"
#include "tabrun/machine.hpp"

namespace tabrun::testing {
namespace {

class Decimal : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string path = std::string(TABRUN_SOURCE_DIR) + "/examples/decimal.hex";
        ASSERT_TRUE(e.machine.load_hex_source(path, false));
        e.machine.state().r = 0x5B;
    }
    std::string call_putdec(std::uint8_t value) {
        e.out.clear();
        e.machine.state().iram[reg::A] = value;
        const Stop stop = e.machine.call("putdec");
        EXPECT_EQ(stop.reason, StopReason::returned);
        EXPECT_EQ(stop.status, 0);
        return e.printed();
    }
    Embedded e;
};

TEST_F(Decimal, CallRunsTheRoutineAndComesBack) {
    const std::uint16_t pc = e.machine.state().pc;
    for (const auto& [value, text] :
         {std::pair{0, "0"}, {9, "9"}, {10, "10"}, {100, "100"}, {105, "105"}, {255, "255"}}) {
        EXPECT_EQ(call_putdec(static_cast<std::uint8_t>(value)), text);
        EXPECT_EQ(e.machine.state().r, 0x5B) << "the stack is balanced";
        EXPECT_EQ(e.machine.state().pc, pc) << "pc is back where it was";
    }
}

TEST_F(Decimal, CallCountsTheRoutinesInstructions) {
    // putdec of 0: LIB, LIJ; CPIA, JRCP; two silent calls of digit (CALL
    // and 8) with LIJ, CPIA and JRCP between; LIB, LP, EXAM; the printing
    // call (CALL, 10 and putc's 5); RET.
    e.machine.state().iram[reg::A] = 0;
    const std::uint16_t putdec = *e.machine.label("putdec");
    const Stop stop = e.machine.call(putdec);
    ASSERT_EQ(stop.reason, StopReason::returned);
    EXPECT_EQ(stop.steps, 2u + 2 + 9 + 3 + 9 + 3 + 16 + 1);
    // The same count as the breakpoint run that a caller would set up by hand.
    const Stop again = e.machine.call(putdec);
    EXPECT_EQ(again.steps, stop.steps);
}

TEST_F(Decimal, CallStopsAtALimitWithTheReturnAddressStillPushed) {
    e.machine.state().iram[reg::A] = 255;
    const Stop stop = e.machine.call("putdec", {.max_steps = 3});
    EXPECT_EQ(stop.reason, StopReason::step_limit);
    EXPECT_EQ(stop.steps, 3u);
    EXPECT_EQ(e.machine.state().r, 0x5B - 2);
    // The return address is one that no load stored.
    const std::uint16_t back = pair(e.machine.state(), 0x5B - 2);
    EXPECT_FALSE(e.machine.loaded()[back]);
}

TEST_F(Decimal, RunUntilALabel) {
    const Stop stop = e.machine.run_until("putdec");
    EXPECT_EQ(stop.reason, StopReason::breakpoint);
    EXPECT_EQ(stop.pc, *e.machine.label("putdec"));
    EXPECT_EQ(e.machine.state().iram[reg::A], 0);
    // A limit that comes first holds.
    EXPECT_EQ(e.machine.run_until("putc", {.max_steps = 2}).reason, StopReason::step_limit);
}

// The stop at a call's return address, or at run_until's address, goes
// with its run: a later run passes those addresses. The run from fffe goes
// through ffff, the return address of the calls (no load stored it), to the
// NOPs at 0000 and 0001, and stops at 0002.
TEST_F(Decimal, TheStopsOfCallsAndRunUntilDoNotStay) {
    ASSERT_EQ(call_putdec(7), "7");
    ASSERT_EQ(call_putdec(8), "8");
    ASSERT_EQ(e.machine.run_until(0x0001, {.max_steps = 0}).reason, StopReason::step_limit);
    std::uint8_t* memory = e.machine.state().memory.get();
    for (std::uint16_t a : {0xFFFE, 0xFFFF, 0x0000, 0x0001, 0x0002}) memory[a] = 0x4D;  // NOP
    e.machine.state().pc = 0xFFFE;
    const Stop stop = e.machine.run_until(0x0002);
    EXPECT_EQ(stop.reason, StopReason::breakpoint);
    EXPECT_EQ(stop.pc, 0x0002);
    EXPECT_EQ(stop.steps, 4u);
    // The caller's own breakpoints, and those that a call adds to them, too.
    e.machine.state().pc = 0xFFFE;
    Breakpoints at{0x0001};
    EXPECT_EQ(e.machine.run_until(0x0002, {.breakpoints = at}).pc, 0x0001);
    EXPECT_EQ(e.machine.run_until(0x0002).pc, 0x0002);
}

TEST_F(Decimal, LabelsByNameAndAddress) {
    const std::uint16_t putdec = *e.machine.label("putdec");
    EXPECT_EQ(e.machine.label("port_a"), 0x5C);
    EXPECT_FALSE(e.machine.label("no_such_label"));
    EXPECT_FALSE(e.machine.label("PUTDEC")) << "names are case-sensitive";
    EXPECT_EQ(e.machine.symbol(putdec), "putdec");
    EXPECT_EQ(e.machine.symbol(putdec + 2), "putdec+2");
    EXPECT_EQ(e.machine.symbol(0x1000), "1000");
    EXPECT_THROW(e.machine.call("no_such_label"), std::invalid_argument);
    EXPECT_THROW(e.machine.run_until("no_such_label"), std::invalid_argument);
}

TEST(Labels, ALaterLoadIsSeen) {
    Embedded e;
    EXPECT_FALSE(e.machine.label("next"));
    EXPECT_EQ(e.machine.symbol(0x200A), "200a");
    ASSERT_TRUE(
        e.machine.load_hex_source(std::string(TABRUN_SOURCE_DIR) + "/examples/hello.hex", false));
    EXPECT_EQ(e.machine.label("next"), 0x200A);
    EXPECT_EQ(e.machine.symbol(0x200A), "next");
}

// An assembled program loads as the hex source that holds the same program:
// bytes, start and global labels; its lines join the source lines, and the
// bytes it stored are no return address for call().
TEST(Assembly, LoadsAsItsHexSourceDoes) {
    const std::string examples = std::string(TABRUN_SOURCE_DIR) + "/examples/";
    std::string text;
    ASSERT_EQ(FileAccess().read(examples + "decimal.asm", 1 << 20, true, text),
              FileAccess::ReadStatus::done);
    AssemblyOptions options;
    options.name = "decimal.asm";
    const AssemblyResult assembled = assemble(text, options);
    ASSERT_TRUE(assembled.ok());
    Embedded hex;
    ASSERT_TRUE(hex.machine.load_hex_source(examples + "decimal.hex", false));
    Embedded e;
    const LoadResult loaded = e.machine.load_assembly(assembled);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded.bytes, hex.machine.loaded().count());
    EXPECT_EQ(e.machine.loaded(), hex.machine.loaded());
    EXPECT_TRUE(std::equal(e.machine.state().memory.get(),
                           e.machine.state().memory.get() + memory_size,
                           hex.machine.state().memory.get()));
    EXPECT_EQ(e.machine.state().pc, 0x2000);
    for (const char* name : {"start", "blank", "putdec", "digit", "putc"}) {
        EXPECT_EQ(e.machine.label(name), hex.machine.label(name)) << name;
    }
    EXPECT_FALSE(e.machine.label("port_a")) << "a constant";
    EXPECT_FALSE(e.machine.label("putdec.tens")) << "a local label";
    EXPECT_EQ(e.machine.source_lines().files, std::vector<std::string>{"decimal.asm"});
    EXPECT_EQ(e.machine.source_lines().lines.size(), assembled.debug.lines.size());
    e.machine.state().r = 0x5B;
    e.machine.state().iram[reg::A] = 42;
    EXPECT_EQ(e.machine.call("putdec").reason, StopReason::returned);
    EXPECT_EQ(e.printed(), "42");

    // A result with errors loads nothing.
    Embedded bad;
    const AssemblyResult failed = assemble(".org $2000\nstart: LIA 1\n FOO\n");
    ASSERT_FALSE(failed.ok());
    EXPECT_FALSE(bad.machine.load_assembly(failed));
    EXPECT_TRUE(bad.machine.loaded().none());
    EXPECT_TRUE(bad.machine.labels().empty());
}

// An output whose reader has left.
class GoneOutput : public Output {
  protected:
    void deliver(const char*, std::size_t) override { mark_gone(); }
};

TEST(Stops, LostOutputIsAReasonOfItsOwn) {
    GoneOutput out;
    StringInput in("");
    Machine m(out, in);
    // LIA 'x', LIP port A, EXAM, OUTA, then an endless loop.
    const Bytes code = {0x02, 'x', 0x12, 0x5C, 0xDB, 0x5D, 0x2D, 0x00};
    for (std::size_t i = 0; i < code.size(); ++i) m.state().memory[0x2000 + i] = code[i];
    m.state().pc = 0x2000;
    const Stop stop = m.run();
    EXPECT_EQ(stop.reason, StopReason::output_lost);
    EXPECT_EQ(stop.status, 1);
    EXPECT_TRUE(stop.ended());
    EXPECT_STREQ(stop_reason_name(stop.reason), "output lost");
    EXPECT_EQ(m.run().reason, StopReason::output_lost) << "and every later run";
}

TEST(Stops, StatusFollowsTheReason) {
    struct Case {
        StopReason reason;
        int status;
        bool ended;
    };
    const Case cases[] = {
        {StopReason::power_off, 0, true},   {StopReason::undefined_opcode, 1, true},
        {StopReason::fatal_error, 1, true}, {StopReason::output_lost, 1, true},
        {StopReason::step_limit, 3, false}, {StopReason::interrupted, 130, false},
        {StopReason::breakpoint, 0, false}, {StopReason::watch, 0, false},
        {StopReason::hook, 0, false},       {StopReason::returned, 0, false},
    };
    for (const Case& c : cases) {
        const Stop stop = make_stop(c.reason, 0x1234, 7, "m");
        EXPECT_EQ(stop.status, c.status) << stop_reason_name(c.reason);
        EXPECT_EQ(stop_status(c.reason), c.status);
        EXPECT_EQ(stop.ended(), c.ended) << stop_reason_name(c.reason);
        EXPECT_EQ(stop.pc, 0x1234);
        EXPECT_EQ(stop.steps, 7u);
    }
}

}  // namespace
}  // namespace tabrun::testing
