// The console, power and test ports, driven in-process.
#include <cstdio>
#include <stdexcept>
#include <string>

#include "support/in_process.hpp"
#include "support/machine_fixture.hpp"

namespace tabrun::testing {
namespace {

// Steps the machine inside the test process, with its output collected in output_ and its console
// input taken from a temporary file.
class ConsolePorts : public ::testing::Test {
  protected:
    void SetUp() override { capture_process(&output_); }
    // The console is detached from the stream before the stream is closed. input_ is null in tests
    // that feed nothing.
    void TearDown() override {
        release_process();
        set_console_input(nullptr);
        if (input_ != nullptr) std::fclose(input_);
    }
    // Call it at most once in a test, since TearDown closes just the last stream. The rewind makes
    // reading start at the first byte written.
    void feed(const std::string& bytes) {
        input_ = std::tmpfile();
        std::fwrite(bytes.data(), 1, bytes.size(), input_);
        std::rewind(input_);
        set_console_input(input_);
    }
    std::string output_;
    std::FILE* input_ = nullptr;
};

TEST_F(ConsolePorts, InaReadsBytesThenFFAtEndOfInput) {
    feed(std::string("a\x00\xff", 3));
    MachineState s = fresh_machine();
    // The third value is a real FF from the input; the last two come from the end of input and
    // look the same to the program.
    for (int expected : {0x61, 0x00, 0xFF, 0xFF, 0xFF}) {
        // Each step moves pc on, so it is set back to run the same INA again.
        s.pc = 0x2000;
        s.memory[0x2000] = 0x4C;
        step(s);
        EXPECT_EQ(s.iram[reg::A], expected);
    }
}

TEST_F(ConsolePorts, InaWritesOutPendingOutputBeforeWaiting) {
    feed("x");
    standard_output.write("prompt> ");
    MachineState s = fresh_machine();
    s.memory[0x2000] = 0x4C;
    s.pc = 0x2000;
    step(s);
    // The text was still buffered; unless INA flushes it, a user would be asked for a key before
    // seeing the prompt.
    EXPECT_EQ(output_, "prompt> ");
}

TEST_F(ConsolePorts, OutaWritesPortAAndFlushes) {
    MachineState s = fresh_machine();
    s.iram[reg::port_a] = 0x00;
    s.memory[0x2000] = 0x5D;
    s.memory[0x2001] = 0x5D;
    s.pc = 0x2000;
    step(s);
    // Checked between the two steps, because a check at the end could not tell whether each OUTA
    // flushes.
    EXPECT_EQ(output_, std::string(1, '\0'));  // already flushed, nothing buffered
    s.iram[reg::port_a] = 'A';
    step(s);
    EXPECT_EQ(output_, std::string("\0A", 2));
    EXPECT_EQ(s.iram[reg::port_a], 'A');
}

TEST_F(ConsolePorts, OutcPowersOffOnlyWithBit3OfPortC) {
    // F7 has every bit set except 08, so no other bit may switch the power off.
    for (std::uint8_t port_c : {0x00, 0xF7}) {
        run_vector(
            {"OUTC without bit 0x08 does nothing", {0xDF}, {.iram = {{reg::port_c, port_c}}}, {}});
    }
    for (std::uint8_t port_c : {0x08, 0xFF}) {
        // Both rounds append to the same string, so the first message must go before the second is
        // compared.
        output_.clear();
        MachineState s = fresh_machine();
        s.iram[reg::port_c] = port_c;
        s.memory[0x2000] = 0xDF;
        s.pc = 0x2000;
        EXPECT_EQ(exit_status_of([&] { step(s); }), 0);
        EXPECT_EQ(output_, "PowerOff..exit\n");
    }
}

TEST_F(ConsolePorts, OutfAndTest) {
    // The last braces of a vector name only what changes: the first TEST must turn Z from 1 to 0
    // and leave carry at 1.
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
    MachineState s = fresh_machine();
    s.memory[0x2010] = 0x16;
    s.pc = 0x2010;
    EXPECT_EQ(exit_status_of([&] { step(s); }), 1);
    // The opcode is at 2010, but pc has already moved past it when the message is made. The status
    // is 1, where a power-off gives 0.
    EXPECT_EQ(output_, "2011 : 16 unknown opcode error\n");
}

}  // namespace
}  // namespace tabrun::testing
