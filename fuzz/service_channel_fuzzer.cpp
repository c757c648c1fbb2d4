// Fuzz target: the host service channel. An input is a sequence of OUTB bytes
// and INB reads, each run as an instruction through the library's
// single-step routine, with the channel and the random generator back at
// their start state for every input. The scratch directory holds a core image
// "c", a hex source "h", an empty file "e" and a directory "d"; whatever the
// input saves is removed afterwards and the fixtures are written anew.
//
// Input encoding: a byte other than 0xCC is sent with OUTB; 0xCC followed by
// n reads n answer bytes with INB, and 0xCC 0x00 sends 0xCC itself; a 0xCC
// at the very end is one INB. Every OUTB byte '/' is sent as '_', so that a
// file name can only name an entry of the scratch directory (or "." and
// "..", directories of our own). No fixture holds a '/' either, so no file
// that a service loads puts one into memory.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "cpu/execution.hpp"
#include "cpu/machine_state.hpp"
#include "host/process.hpp"
#include "host/service_channel.hpp"
#include "scratch.hpp"

namespace {

using namespace tabrun;

constexpr std::uint8_t opcode_inb = 0xCC;
constexpr std::uint8_t opcode_outb = 0xDD;
constexpr std::uint8_t escape = opcode_inb;
// Below 0x2000, so that trace bit 0x0008 prints label tables but no trace lines.
constexpr std::uint16_t port_address = 0x1000;

constexpr const char* fixtures[] = {"c", "h", "e", "d"};

MachineState machine;
std::string output;

void write_file(const char* name, const std::string& bytes) {
    std::ofstream(name, std::ios::binary | std::ios::trunc) << bytes;
}

void write_fixtures() {
    write_file("c", std::string("\x12\x34\x00\xFF\xCC\xDD", 6));
    write_file("h",
               ":top .addr:3000 12 34 *top 'txt' .exec:3000 .include:h .qinclude:c Htop\n"
               ":top .equ:FFFF .org:1 @top\n");
    write_file("e", "");
    std::filesystem::create_directory("d");
}

[[noreturn]] void fault(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

// One port instruction at port_address through step(); neither may touch a flag.
void run_port(MachineState& s, std::uint8_t opcode) {
    s.memory[port_address] = opcode;
    s.pc = port_address;
    const std::uint8_t carry = s.carry;
    const std::uint8_t zero = s.zero;
    step(s);
    if (s.carry != carry || s.zero != zero) fault("a port instruction changed a flag");
    if (opcode == opcode_inb && s.pc != port_address + 1) fault("INB moved pc");
}

void outb(MachineState& s, std::uint8_t byte) {
    s.iram[reg::port_b] = fuzz::confined(byte);
    run_port(s, opcode_outb);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::start_target("service_channel", output, machine);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::clear_work_dir(fixtures);
    write_fixtures();
    reset_service_channel();
    MachineState& s = machine;
    std::memset(s.memory.get(), 0, memory_size);
    std::memset(s.iram, 0, iram_size);
    s.trace_flags = trace_bit::label_table;
    s.carry = 1;
    s.zero = 0;

    try {
        for (std::size_t i = 0; i < size; ++i) {
            if (data[i] != escape) {
                outb(s, data[i]);
            } else if (i + 1 == size) {
                run_port(s, opcode_inb);
            } else if (data[++i] == 0) {
                outb(s, escape);
            } else {
                for (int n = data[i]; n > 0; --n) run_port(s, opcode_inb);
            }
        }
    } catch (const fuzz::Stop& stop) {
        // Only an allocation failure ends the process from a service.
        std::fprintf(stderr, "a service ended the process with status %d\n", stop.status);
        std::abort();
    }
    standard_output.flush();
    output.clear();
    return 0;
}
