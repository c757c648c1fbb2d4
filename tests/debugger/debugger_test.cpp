// The debugger's core through its values: a stop's reason and points, the
// watch hits, frames, values and the recording.
#include "tabrun/debugger.hpp"

#include <gtest/gtest.h>

#include "../tabdbg/fixtures.hpp"
#include "support/process.hpp"
#include "tabrun/streams.hpp"

namespace {

using tabrun::StopCause;

// A program loaded from a hex source in a temporary directory, with a
// debugger on it.
struct Loaded {
    tabrun::testing::TempDir dir;
    std::string printed;
    // Members are built in the order they are declared: the string before the output that writes
    // to it, both streams before the machine, the machine before the debugger. Another order would
    // hand a constructor something not yet built.
    tabrun::StringOutput out{printed};
    tabrun::StringInput in{""};
    tabrun::Machine machine{out, in};
    // Made in the constructor's body, once the program is loaded, and destroyed before the machine
    // it works on.
    std::unique_ptr<tabrun::Debugger> debugger;

    explicit Loaded(const char* hex) {
        dir.write("prog.hex", hex);
        const tabrun::LoadResult loaded =
            machine.load_hex_source((dir / "prog.hex").string(), false);
        EXPECT_TRUE(loaded.loaded && !loaded.fatal);
        debugger = std::make_unique<tabrun::Debugger>(machine);
    }
    tabrun::Debugger& d() { return *debugger; }
    // The name must be a label of the loaded program, since the lookup's answer is dereferenced as
    // it comes.
    std::uint16_t label(const char* name) { return *machine.label(name); }
};

TEST(Debugger, BreakpointStopNamesItsPointAndWhereExecutionGoesOn) {
    Loaded p(tabdbg_test::calls_hex);
    const tabrun::Result<int> number = p.d().add_breakpoint(p.label("inner"));
    ASSERT_TRUE(number);
    const tabrun::Result<tabrun::StopEvent> e = p.d().resume();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->cause, StopCause::breakpoint);
    EXPECT_EQ(e->motion, tabrun::Motion::resume);
    ASSERT_EQ(e->points_hit.size(), 1U);
    EXPECT_EQ(e->points_hit[0].number, *number);
    EXPECT_EQ(e->points_hit[0].hits, 1U);
    EXPECT_EQ(e->pc, p.label("inner"));
    // Frames: inner, called from outer, called from start.
    const std::vector<tabrun::Frame> frames = p.d().backtrace();
    ASSERT_EQ(frames.size(), 3U);
    EXPECT_EQ(frames[0].symbol, "inner");
    // A caller's frame gives the address where it goes on after the call, here three bytes into
    // outer, not the address of the call.
    EXPECT_EQ(frames[1].pc, p.label("outer") + 3)
        << std::hex << frames[1].pc << " " << p.label("outer");
    EXPECT_EQ(frames[2].pc, p.label("after"));
    EXPECT_EQ(frames[0].return_address, frames[1].pc);
    // The same breakpoint twice is refused; a finish returns into outer.
    EXPECT_FALSE(p.d().add_breakpoint(p.label("inner")));
    // Execution still stands at inner's first instruction, so this runs the whole of inner and
    // stops at the address frames[1] gave.
    const tabrun::Result<tabrun::StopEvent> back = p.d().finish();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->cause, StopCause::returned);
    EXPECT_EQ(back->pc, p.label("outer") + 3);
}

TEST(Debugger, WatchHitsCarryKindPlaceValuesAndInstruction) {
    Loaded p(tabdbg_test::counter_hex);
    tabrun::Watch range;
    // The length keeps its default, and the hit below covers one byte.
    range.start = 0x3000;
    range.kind = tabrun::WatchKind::change;
    ASSERT_TRUE(p.d().add_watch(range));
    const tabrun::Result<tabrun::StopEvent> e = p.d().resume();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->cause, StopCause::watch);
    ASSERT_EQ(e->watch_hits.size(), 1U);
    const tabrun::WatchReport& w = e->watch_hits[0];
    EXPECT_EQ(w.address, 0x3000);
    EXPECT_EQ(w.access, tabrun::WatchAccess::changed);
    EXPECT_EQ(w.old_bytes, std::vector<std::uint8_t>{0});
    EXPECT_EQ(w.new_bytes, std::vector<std::uint8_t>{1});
    EXPECT_EQ(w.instruction, p.label("loop") + 2);  // the STD
    // The address in brackets is hexadecimal without a prefix. The stop comes after the write has
    // taken effect, so memory already holds the new byte.
    EXPECT_EQ(*p.d().evaluate("mem[3000]"), 1);
    EXPECT_EQ(*p.d().assign("$a", "7"), 7);
    EXPECT_EQ(*p.d().evaluate("$a"), 7);
    // An expression that cannot be evaluated gives a failed result.
    EXPECT_FALSE(p.d().evaluate("1/0"));
}

TEST(Debugger, StepsBackToTheInstructionCountTheyLeft) {
    Loaded p(tabdbg_test::calls_hex);
    EXPECT_FALSE(p.d().reverse_stepi());  // nothing is recorded
    p.d().start_recording();
    ASSERT_TRUE(p.d().stepi(3));
    EXPECT_EQ(p.d().steps(), 3U);
    // Three steps forward and two back leave the count at 1; the recording keeps all three.
    const tabrun::Result<tabrun::StopEvent> back = p.d().reverse_stepi(2);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->cause, StopCause::done);
    EXPECT_EQ(p.d().steps(), 1U);
    EXPECT_EQ(p.d().recording_info().position, 1U);
    // Going back further than the recording reaches is no error: it stops at the first moment and
    // says so in the cause.
    EXPECT_EQ(p.d().reverse_stepi(5)->cause, StopCause::history_start);
    EXPECT_EQ(p.d().steps(), 0U);
    // Forward again within the three recorded steps; a moment past their end, such as 100, is
    // refused.
    EXPECT_EQ(p.d().go_to(2)->cause, StopCause::arrived);
    EXPECT_EQ(p.d().steps(), 2U);
    EXPECT_FALSE(p.d().go_to(100));
}

}  // namespace
