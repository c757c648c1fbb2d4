// The processor on its own: this program links only the processor library
// and gives it a host of its own, as an embedding program could.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tabrun/machine_state.hpp"
#include "tabrun/processor.hpp"

namespace {

using namespace tabrun;

class TextOutput : public Output {
  public:
    std::string text;

  protected:
    void deliver(const char* data, std::size_t size) override { text.append(data, size); }
};

// Records what the processor asks of its host.
class RecordingHost : public Host {
  public:
    int console_read() override { return input.empty() ? -1 : take(input); }
    void console_write(std::uint8_t byte) override { console.push_back(byte); }
    bool service_send(MachineState&, std::uint8_t byte) override {
        sent.push_back(byte);
        return byte != 0xEE;  // 0xEE plays a service whose load fails fatally
    }
    std::uint8_t service_receive() override { return 0x42; }
    Output& trace_output() override { return trace; }

    std::vector<std::uint8_t> input;
    std::vector<std::uint8_t> console;
    std::vector<std::uint8_t> sent;
    TextOutput trace;

  private:
    static int take(std::vector<std::uint8_t>& bytes) {
        const int c = bytes.front();
        bytes.erase(bytes.begin());
        return c;
    }
};

MachineState machine_with(const std::vector<std::uint8_t>& code) {
    MachineState s;
    EXPECT_TRUE(allocate_memory(s));
    for (std::size_t i = 0; i < code.size(); ++i) s.memory[0x2000 + i] = code[i];
    s.pc = 0x2000;
    return s;
}

// INA; LIP 5C; EXAM; OUTA (echo one byte); LIB 07 with LIP 5D, EXAB, EXAM,
// OUTB; INB; then the power-off sequence.
const std::vector<std::uint8_t> ports_program = {
    0x4C, 0x12, 0x5C, 0xDB, 0x5D,        // INA, LIP 5C, EXAM, OUTA
    0x02, 0x07, 0x12, 0x5D, 0xDB, 0xDD,  // LIA 07, LIP 5D, EXAM, OUTB
    0xCC, 0xDA,                          // INB, EXAB
    0x12, 0x5F, 0x02, 0x08, 0xDB, 0xDF,  // LIP 5F, LIA 08, EXAM, OUTC
};

TEST(ProcessorAlone, PortsReachTheHostAndPowerOffStops) {
    MachineState s = machine_with(ports_program);
    RecordingHost host;
    host.input = {'q'};
    const Stop stop = run_processor(s, host, {});
    EXPECT_EQ(stop.reason, StopReason::power_off);
    EXPECT_EQ(stop.status, 0);
    EXPECT_EQ(stop.pc, 0x2013);
    EXPECT_EQ(stop.message, "PowerOff..exit");
    EXPECT_EQ(host.console, std::vector<std::uint8_t>{'q'});
    EXPECT_EQ(host.sent, std::vector<std::uint8_t>{0x07});
    EXPECT_EQ(s.iram[reg::B], 0x42);  // INB's answer, kept by EXAB
    EXPECT_EQ(host.trace.text, "");
}

TEST(ProcessorAlone, UndefinedOpcodeAndFatalServiceErrorStop) {
    MachineState s = machine_with({0x4D, 0x16});  // NOP, undefined
    RecordingHost host;
    Stop stop = run_processor(s, host, {});
    EXPECT_EQ(stop.reason, StopReason::undefined_opcode);
    EXPECT_EQ(stop.status, 1);
    EXPECT_EQ(stop.message, "2002 : 16 unknown opcode error");

    s = machine_with({0x02, 0xEE, 0x12, 0x5D, 0xDB, 0xDD, 0x4D});  // LIA EE ... OUTB
    stop = run_processor(s, host, {});
    EXPECT_EQ(stop.reason, StopReason::fatal_error);
    EXPECT_EQ(stop.status, 1);
    EXPECT_EQ(stop.pc, 0x2006);
}

TEST(ProcessorAlone, TraceGoesToTheHostsOutput) {
    MachineState s = machine_with({0x4D, 0x16});
    s.trace_flags = trace_bit::on;
    RecordingHost host;
    run_processor(s, host, {});
    host.trace.flush();
    EXPECT_EQ(host.trace.text,
              "2000: 4d        (1) p:00 q:00 r:00 dp:0000 f:00 NOP\n"
              "2001: 16        (1) p:00 q:00 r:00 dp:0000 f:00 ERR\n");
}

TEST(ProcessorAlone, StepsAndBreakpoints) {
    MachineState s = machine_with({0x4D, 0x4D, 0x4D, 0x2D, 0x04});  // NOP x3, JRM back to 2000
    RecordingHost host;
    Stop stop = step(s, host);
    EXPECT_EQ(stop.reason, StopReason::step_limit);
    EXPECT_EQ(stop.steps, 1u);
    EXPECT_EQ(s.pc, 0x2001);
    RunLimits limits;
    limits.breakpoints = {0x2000};
    stop = run_processor(s, host, limits);
    EXPECT_EQ(stop.reason, StopReason::breakpoint);
    EXPECT_EQ(stop.pc, 0x2000);
    EXPECT_EQ(stop.steps, 3u);
}

}  // namespace
