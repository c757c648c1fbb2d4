// The property of time travel: going back undoes going forward. Random
// programs with nested calls, counted loops and stack pushes, one
// instruction a source line, are recorded to their end; from random stops
// each forward motion is followed by its reverse, which must land at the
// exact instruction count where the forward motion began. The frames of a
// brute-force replay tell which stops share a frame and where each call was
// made and returns.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/process.hpp"
#include "tabrun/debugger.hpp"
#include "tabrun/instruction_table.hpp"
#include "tabrun/streams.hpp"

namespace {

constexpr int functions = 4;  // f0 (the program) calls f1..f3; fk calls only those after it
// The counter of the loops of each function: I, J, B; f3 has none.
constexpr const char* load_counter[] = {"00", "01", "03"};
constexpr const char* decrement[] = {"41", "C1", "C3"};

// A random program as a hex source, one instruction a line.
struct Generator {
    std::mt19937& random;
    int labels = 0;
    std::string text;

    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); }

    // One statement of function f, `depth` blocks deep; one loop at most on
    // the way down, its counter being the function's own.
    void statement(int f, int depth, bool in_loop) {
        switch (pick(depth < 2 ? 7 : 4)) {
            case 0:
                text += "  42             ; INCA\n";
                break;
            case 1:
                text += "  43             ; DECA\n";
                break;
            case 2:
                text += "  4D             ; NOP\n";
                break;
            case 3:
                if (f + 1 < functions) {
                    text += "  78 *f" + std::to_string(f + 1 + pick(functions - 1 - f)) +
                            "      ; CALL\n";
                } else {
                    text += "  4D             ; NOP\n";
                }
                break;
            case 4:  // a push, statements, the pop
                text += "  34             ; PUSH\n";
                block(f, depth + 1, in_loop);
                text += "  5B             ; POP\n";
                break;
            case 5:
            case 6:
                if (f < 3 && !in_loop) {  // a counted loop on the function's own counter
                    const std::string label = "L" + std::to_string(labels++);
                    text += std::string("  ") + load_counter[f] + " 0" +
                            std::to_string(1 + pick(3)) + "          ; LOAD COUNTER\n";
                    text += ":" + label + "\n";
                    block(f, depth + 1, true);
                    text += std::string("  ") + decrement[f] + "             ; DECREMENT\n";
                    text += "  29 @" + label + "      ; JRNZM\n";
                } else {
                    text += "  4D             ; NOP\n";
                }
                break;
        }
    }
    void block(int f, int depth, bool in_loop) {
        const int n = 1 + pick(3);
        for (int k = 0; k < n; ++k) statement(f, depth, in_loop);
    }
    std::string program() {
        text = ".addr:2000\n.exec:2000\n:f0\n";
        for (int k = 0; k < 3; ++k) block(0, 0, false);
        text += "  12 5F 02 08 DB DF\n";
        for (int f = 1; f < functions; ++f) {
            text += ":f" + std::to_string(f) + "\n";
            block(f, 0, false);
            text += "  37             ; RET\n";
        }
        return text;
    }
};

// The frames of a run, replayed one instruction at a time: for each
// instruction count, the count at which the innermost frame's call was
// made (-1 in the program's own frame); for each call, where it returns.
struct Frames {
    std::vector<std::int64_t> call_of;
    std::vector<std::int64_t> return_of;
};

bool is_call(std::uint8_t op) {
    const tabrun::InstructionEntry& row = tabrun::instruction_table[op];
    return op == 0x78 || row.shape == tabrun::OperandShape::cal;
}

struct Program {
    tabrun::testing::TempDir dir;
    std::string printed;
    tabrun::StringOutput out{printed};
    tabrun::StringInput in{""};
    tabrun::Machine machine{out, in};
    std::unique_ptr<tabrun::Debugger> d;
    std::uint64_t length = 0;
    Frames frames;

    explicit Program(const std::string& hex) {
        dir.write("prog.hex", hex);
        EXPECT_TRUE(machine.load_hex_source((dir / "prog.hex").string(), false).loaded);
        const tabrun::Snapshot start = machine.snapshot();
        // The oracle: a plain replay.
        std::vector<std::int64_t> calls;
        for (;;) {
            frames.call_of.push_back(calls.empty() ? -1 : calls.back());
            frames.return_of.push_back(-1);
            const std::uint8_t op = machine.state().memory[machine.state().pc];
            const tabrun::Stop s = machine.step();
            if (s.ended()) break;
            const auto position = static_cast<std::int64_t>(frames.call_of.size());
            if (is_call(op)) calls.push_back(position - 1);
            if (op == 0x37 && !calls.empty()) {
                frames.return_of[static_cast<std::size_t>(calls.back())] = position;
                calls.pop_back();
            }
            EXPECT_LT(position, 100000) << "the program does not end";
            if (position >= 100000) break;
        }
        length = frames.call_of.size() - 1;
        machine.restore(start);
        d = std::make_unique<tabrun::Debugger>(machine);
        d->start_recording({.interval = 64, .memory_limit = std::size_t{64} << 20});
        const tabrun::Result<tabrun::StopEvent> end = d->resume();
        EXPECT_TRUE(end && end->ended) << (end ? "" : end.error);
        EXPECT_EQ(d->steps(), length + 1);
    }
    const tabrun::MachineState& state() const { return machine.state(); }
    std::uint8_t op() const { return state().memory[state().pc]; }
    bool at_line_start() const {
        const tabrun::DebugLine* line = d->debug_line_at(state().pc);
        return line != nullptr && line->address == state().pc;
    }
    void go(std::uint64_t position) { ASSERT_TRUE(d->go_to(position)) << position; }
};

TEST(TimeTravel, EachReverseMotionLandsWhereItsForwardMotionBegan) {
    std::mt19937 random(20270105);
    int checked[4] = {};
    for (int program = 0; program < 200; ++program) {
        Generator g{random, 0, {}};
        const std::string hex = g.program();
        Program p(hex);
        SCOPED_TRACE(hex);
        for (int trial = 0; trial < 40; ++trial) {
            const std::uint64_t at =
                std::uniform_int_distribution<std::uint64_t>(0, p.length - 1)(random);
            SCOPED_TRACE("from instruction " + std::to_string(at));
            p.go(at);
            // stepi and reverse-stepi, by one and by several.
            const std::uint64_t n = 1 + g.pick(5);
            ASSERT_TRUE(p.d->stepi(n));
            const std::uint64_t taken = p.d->steps() - at;  // fewer at the end
            ASSERT_TRUE(p.d->reverse_stepi(taken));
            EXPECT_EQ(p.d->steps(), at) << "stepi " << taken << " / reverse-stepi " << taken;
            ++checked[0];
            if (!p.at_line_start()) continue;
            // step and reverse-step over an instruction that goes straight on.
            const tabrun::DecodedInstruction here =
                tabrun::decode(p.state().memory.get(), p.state().pc, nullptr);
            if (!here.target && p.op() != 0x37) {
                ASSERT_TRUE(p.d->step());
                if (p.d->steps() == at + 1 && p.at_line_start()) {
                    ASSERT_TRUE(p.d->reverse_step());
                    EXPECT_EQ(p.d->steps(), at) << "step / reverse-step";
                    ++checked[1];
                }
                p.go(at);
            }
            // next and reverse-next, when both ends are in one frame.
            ASSERT_TRUE(p.d->next());
            const std::uint64_t after = p.d->steps();
            if (after <= p.length && p.frames.call_of[after] == p.frames.call_of[at]) {
                ASSERT_TRUE(p.d->reverse_next());
                EXPECT_EQ(p.d->steps(), at) << "next to " << after << " / reverse-next";
                ++checked[2];
            }
            // finish and reverse-finish agree on the call of the frame.
            const std::int64_t call = p.frames.call_of[at];
            if (call >= 0 && p.frames.return_of[static_cast<std::size_t>(call)] >= 0) {
                p.go(at);
                ASSERT_TRUE(p.d->finish());
                EXPECT_EQ(p.d->steps(), p.frames.return_of[static_cast<std::size_t>(call)])
                    << "finish";
                p.go(at);
                ASSERT_TRUE(p.d->reverse_finish());
                EXPECT_EQ(static_cast<std::int64_t>(p.d->steps()), call) << "reverse-finish";
                ++checked[3];
            }
        }
    }
    // Every motion was tried often enough to mean something.
    for (const int n : checked) EXPECT_GT(n, 50);
}

}  // namespace
