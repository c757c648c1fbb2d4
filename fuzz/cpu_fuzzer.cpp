// Fuzz target: the processor. An input gives a starting state and the bytes
// of memory; a machine of its own then runs a bounded number of
// instructions, with the real console, power and service ports: the console
// works on in-memory streams, and the files the services name are resolved
// beneath the scratch directory. An undefined opcode or the power-off ends
// the input. After every step both flags must hold 0 or 1.
//
// Input layout:
//   0-1  pc, high byte first     2-3  dp, high byte first
//   4 p  5 q  6 r  7 case_count
//   8    bit 0 carry, bit 1 zero, bit 2 one bounded run instead of single steps
//   9    0xA0-0xA7 turn the trace on with the low three bits as its options
//   10-265  internal RAM
//   266-    memory, repeated over all 64 KiB from pc on; also the console input
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "scratch.hpp"
#include "tabrun/machine.hpp"
#include "tabrun/streams.hpp"

namespace {

using namespace tabrun;

constexpr std::size_t header_size = 10 + iram_size;
constexpr int untraced_turns = 8192;
constexpr int traced_turns = 500;  // each traced turn prints a line, and a RAM dump

[[noreturn]] void flag_fault(const char* flag, std::uint8_t value, std::uint16_t pc) {
    std::fprintf(stderr, "flag %s holds %u after the instruction before pc %04x\n", flag, value,
                 pc);
    std::abort();
}

void check_flags(const MachineState& s) {
    if (s.carry > 1) flag_fault("C", s.carry, s.pc);
    if (s.zero > 1) flag_fault("Z", s.zero, s.pc);
}

std::optional<FileAccess> scratch_files;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::start_target("cpu");
    scratch_files = fuzz::confined_to_scratch();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < header_size) return 0;
    const std::uint8_t* code = data + header_size;
    const std::size_t code_size = size - header_size;
    std::string output;
    StringOutput sink(output);
    // INA reads the same bytes, then meets the end of input.
    StringInput input(std::string(reinterpret_cast<const char*>(code), code_size));
    Machine machine(sink, input);
    machine.set_file_access(*scratch_files);
    MachineState& s = machine.state();
    s.pc = static_cast<std::uint16_t>(data[0] << 8 | data[1]);
    s.dp = static_cast<std::uint16_t>(data[2] << 8 | data[3]);
    s.p = data[4];
    s.q = data[5];
    s.r = data[6];
    s.case_count = data[7];
    s.carry = data[8] & 1;
    s.zero = (data[8] >> 1) & 1;
    const bool one_run = (data[8] & 4) != 0;
    s.trace_flags = (data[9] & 0xF8) == 0xA0 ? (data[9] & 0x07) | trace_bit::on : 0;
    std::memcpy(s.iram, data + 10, iram_size);

    if (code_size > 0) {
        // Tiled from address 0, then turned so that the first byte lands at pc.
        std::uint8_t* memory = s.memory.get();
        for (std::uint32_t at = 0; at < memory_size; at += code_size) {
            std::memcpy(memory + at, code, std::min<std::size_t>(code_size, memory_size - at));
        }
        std::rotate(memory, memory + memory_size - s.pc, memory + memory_size);
    }

    const int turns = s.trace_flags != 0 ? traced_turns : untraced_turns;
    if (one_run) {
        RunLimits limits;
        limits.max_steps = turns;
        machine.run(limits);
        check_flags(s);
    } else {
        for (int i = 0; i < turns; ++i) {
            const Stop stop = machine.step();
            check_flags(s);
            if (stop.ended()) break;
        }
    }
    fuzz::clear_work_dir(std::initializer_list<const char*>{});
    return 0;
}
