// Fuzz target: the host service channel. An input is a sequence of OUTB bytes
// and INB reads, each run as one instruction of a machine of its own, so
// that the channel and the random generator start afresh for every input. The scratch directory
// holds a core image "c", a hex source "h", an empty file "e" and a directory "d"; whatever the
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

#include "scratch.hpp"
#include "tabrun/machine.hpp"
#include "tabrun/streams.hpp"

namespace {

using namespace tabrun;

constexpr std::uint8_t opcode_inb = 0xCC;
constexpr std::uint8_t opcode_outb = 0xDD;
constexpr std::uint8_t escape = opcode_inb;
// Below 0x2000, so that trace bit 0x0008 prints label tables but no trace lines.
constexpr std::uint16_t port_address = 0x1000;

constexpr const char* fixtures[] = {"c", "h", "e", "d"};

void write_fixtures() {
    fuzz::write_file("c", std::string("\x12\x34\x00\xFF\xCC\xDD", 6));
    fuzz::write_file("h",
                     ":top .addr:3000 12 34 *top 'txt' .exec:3000 .include:h .qinclude:c Htop\n"
                     ":top .equ:FFFF .org:1 @top\n");
    fuzz::write_file("e", "");
    std::filesystem::create_directory("d");
}

[[noreturn]] void fault(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

// One port instruction at port_address; neither may touch a flag, and only
// an allocation failure may stop a machine from a service.
void run_port(Machine& machine, std::uint8_t opcode) {
    MachineState& s = machine.state();
    s.memory[port_address] = opcode;
    s.pc = port_address;
    const std::uint8_t carry = s.carry;
    const std::uint8_t zero = s.zero;
    const Stop stop = machine.step();
    if (stop.reason != StopReason::step_limit) fault("a service stopped the machine");
    if (s.carry != carry || s.zero != zero) fault("a port instruction changed a flag");
    if (opcode == opcode_inb && s.pc != port_address + 1) fault("INB moved pc");
}

void outb(Machine& machine, std::uint8_t byte) {
    machine.state().iram[reg::port_b] = fuzz::confined(byte);
    run_port(machine, opcode_outb);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::start_target("service_channel");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::clear_work_dir(fixtures);
    write_fixtures();
    std::string output;
    StringOutput sink(output);
    StringInput input("");
    Machine machine(sink, input);
    MachineState& s = machine.state();
    s.trace_flags = trace_bit::label_table;
    s.carry = 1;
    s.zero = 0;

    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] != escape) {
            outb(machine, data[i]);
        } else if (i + 1 == size) {
            run_port(machine, opcode_inb);
        } else if (data[++i] == 0) {
            outb(machine, escape);
        } else {
            for (int n = data[i]; n > 0; --n) run_port(machine, opcode_inb);
        }
    }
    return 0;
}
