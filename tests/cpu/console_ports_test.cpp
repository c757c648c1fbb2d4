// The console, power and test ports, driven in-process.
#include <cstdio>
#include <stdexcept>
#include <string>

#include "support/in_process.hpp"
#include "support/machine_fixture.hpp"
#include "tabrun/machine.hpp"
#include "tabrun/streams.hpp"

namespace tabrun::testing {
namespace {

// A machine on a string output and a string console input.
class ConsolePorts : public ::testing::Test {
  protected:
    // Assigns into the object machine_ was built on, so that the machine reads the new bytes.
    void feed(const std::string& bytes) { input_ = StringInput(bytes); }
    // One instruction of the machine, at pc.
    Stop step(MachineState&) { return machine_.step(); }
    // Everything printed; the machine's output has no block left unwritten
    // after OUTA, so nothing here flushes it.
    const std::string& output() const { return output_; }

    // Members are built in this order: the string before the sink that writes to it, and both
    // streams before the machine that takes them.
    std::string output_;
    StringOutput sink_{output_};
    StringInput input_{""};
    Machine machine_{sink_, input_};
};

TEST_F(ConsolePorts, InaReadsBytesThenFFAtEndOfInput) {
    // The length is spelled out because the text holds a NUL, at which a construction from the
    // bare literal would end.
    feed(std::string("a\x00\xff", 3));
    MachineState& s = machine_.state();
    // The first FF is a byte of the input, the other two are its end; A alone cannot tell them
    // apart.
    for (int expected : {0x61, 0x00, 0xFF, 0xFF, 0xFF}) {
        s.pc = 0x2000;
        s.memory[0x2000] = 0x4C;
        step(s);
        EXPECT_EQ(s.iram[reg::A], expected);
    }
}

TEST_F(ConsolePorts, InaWritesOutPendingOutputBeforeWaiting) {
    feed("x");
    // Put straight into the sink with no flush here, so passing it on is left to INA.
    sink_.write("prompt> ");
    MachineState& s = machine_.state();
    s.memory[0x2000] = 0x4C;
    s.pc = 0x2000;
    step(s);
    EXPECT_EQ(output(), "prompt> ");
}

TEST_F(ConsolePorts, OutaWritesPortAAndFlushes) {
    MachineState& s = machine_.state();
    s.iram[reg::port_a] = 0x00;
    s.memory[0x2000] = 0x5D;
    s.memory[0x2001] = 0x5D;
    s.pc = 0x2000;
    step(s);
    EXPECT_EQ(output(), std::string(1, '\0'));  // already flushed, nothing buffered
    s.iram[reg::port_a] = 'A';
    step(s);
    EXPECT_EQ(output(), std::string("\0A", 2));
    EXPECT_EQ(s.iram[reg::port_a], 'A');
}

TEST_F(ConsolePorts, OutcPowersOffOnlyWithBit3OfPortC) {
    // F7 is every bit except 0x08, so the other bits are shown to have no effect either.
    for (std::uint8_t port_c : {0x00, 0xF7}) {
        run_vector(
            {"OUTC without bit 0x08 does nothing", {0xDF}, {.iram = {{reg::port_c, port_c}}}, {}});
    }
    for (std::uint8_t port_c : {0x08, 0xFF}) {
        MachineState& s = machine_.state();
        s.iram[reg::port_c] = port_c;
        s.memory[0x2000] = 0xDF;
        // Both rounds use the same machine, and the first one left pc at 0x2001.
        s.pc = 0x2000;
        const Stop stop = step(s);
        EXPECT_EQ(stop.reason, StopReason::power_off);
        EXPECT_EQ(stop.status, 0);
        EXPECT_EQ(stop.pc, 0x2001);
        EXPECT_EQ(stop.message, "PowerOff..exit");
        // A step hands its message back in the Stop and prints nothing itself.
        EXPECT_EQ(output(), "");
    }
}

TEST_F(ConsolePorts, OutfAndTest) {
    // The empty expectations still let pc move on: by one byte for OUTF, by two for TEST, whose
    // operand is skipped.
    run_vectors({
        {"OUTF changes nothing",
         {0x5F},
         {.carry = 1, .zero = 1, .iram = {{reg::port_f, 0xFF}}},
         {}},
        {"TEST clears Z only and skips its operand",
         {0x6B, 0xFF},
         {.carry = 1, .zero = 1},
         {.zero = 0}},
        {"TEST with Z clear", {0x6B, 0x00}, {}, {}},
    });
}

TEST_F(ConsolePorts, UndefinedOpcodePrintsTheAddressAfterIt) {
    MachineState& s = machine_.state();
    s.memory[0x2010] = 0x16;
    s.pc = 0x2010;
    const Stop stop = step(s);
    EXPECT_EQ(stop.reason, StopReason::undefined_opcode);
    EXPECT_EQ(stop.status, 1);
    // pc is already past the opcode at 0x2010, and the message shows that same pc followed by the
    // opcode.
    EXPECT_EQ(stop.pc, 0x2011);
    EXPECT_EQ(stop.message, "2011 : 16 unknown opcode error");
}

}  // namespace
}  // namespace tabrun::testing
