// Fuzz target: the processor. An input gives a starting state and the bytes
// of memory; the machine then runs a bounded number of turns of the
// library's single-step routine. The console works on in-memory streams,
// the service ports are replaced by doubles (they have their own target),
// and every exit of the process (undefined opcode, power-off) ends the input.
// After every turn both flags must hold 0 or 1.
//
// Input layout:
//   0-1  pc, high byte first     2-3  dp, high byte first
//   4 p  5 q  6 r  7 case_count
//   8    bit 0 carry, bit 1 zero
//   9    0xA0-0xA7 turn the trace on with the low three bits as its options
//   10-265  internal RAM
//   266-    memory, repeated over all 64 KiB from pc on; also the console input
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cpu/execution.hpp"
#include "cpu/machine_state.hpp"
#include "host/process.hpp"
#include "scratch.hpp"

namespace {

using namespace tabrun;

constexpr std::size_t header_size = 10 + iram_size;
constexpr int untraced_turns = 8192;
constexpr int traced_turns = 500;  // each traced turn prints a line, and a RAM dump

constexpr std::uint8_t opcode_inb = 0xCC;
constexpr std::uint8_t opcode_outb = 0xDD;

MachineState machine;
std::string output;

[[noreturn]] void flag_fault(const char* flag, std::uint8_t value, std::uint16_t pc) {
    std::fprintf(stderr, "flag %s holds %u after the instruction before pc %04x\n", flag, value,
                 pc);
    std::abort();
}

// One turn. The service ports would reach the file system, so OUTB and INB
// are run by doubles here: OUTB sends nothing, INB answers 0x00 as an empty
// answer queue does. Everything else goes through step().
void turn(MachineState& s) {
    const std::uint8_t op = s.memory[s.pc];
    if (op == opcode_outb || op == opcode_inb) {
        s.pc = static_cast<std::uint16_t>(s.pc + 1);
        if (op == opcode_inb) s.iram[reg::A] = 0x00;
        return;
    }
    step(s);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::start_target("cpu", output, machine);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < header_size) return 0;
    MachineState& s = machine;
    s.pc = static_cast<std::uint16_t>(data[0] << 8 | data[1]);
    s.dp = static_cast<std::uint16_t>(data[2] << 8 | data[3]);
    s.p = data[4];
    s.q = data[5];
    s.r = data[6];
    s.case_count = data[7];
    s.carry = data[8] & 1;
    s.zero = (data[8] >> 1) & 1;
    s.trace_flags = (data[9] & 0xF8) == 0xA0 ? (data[9] & 0x07) | trace_bit::on : 0;
    std::memcpy(s.iram, data + 10, iram_size);

    const std::uint8_t* code = data + header_size;
    const std::size_t code_size = size - header_size;
    if (code_size == 0) {
        std::memset(s.memory.get(), 0, memory_size);
    } else {
        // Tiled from address 0, then turned so that the first byte lands at pc.
        std::uint8_t* memory = s.memory.get();
        for (std::uint32_t at = 0; at < memory_size; at += code_size) {
            std::memcpy(memory + at, code, std::min<std::size_t>(code_size, memory_size - at));
        }
        std::rotate(memory, memory + memory_size - s.pc, memory + memory_size);
    }

    // INA reads the same bytes, then meets the end of input.
    std::vector<std::uint8_t> console(code, code + code_size);
    console.push_back(0);
    std::FILE* input = fmemopen(console.data(), code_size, "r");
    if (input == nullptr) input = fmemopen(console.data(), 1, "r");
    set_console_input(input);

    const int turns = s.trace_flags != 0 ? traced_turns : untraced_turns;
    try {
        for (int i = 0; i < turns; ++i) {
            turn(s);
            if (s.carry > 1) flag_fault("C", s.carry, s.pc);
            if (s.zero > 1) flag_fault("Z", s.zero, s.pc);
        }
    } catch (const fuzz::Stop&) {
        // An undefined opcode or the power-off: the run is over.
    }

    set_console_input(nullptr);
    std::fclose(input);
    standard_output.flush();
    output.clear();
    return 0;
}
