// Fuzz target: the hex source reader. An input is the text of a file "in" in
// the scratch directory, loaded the way -h loads a file, with the label table
// printed. Beside it lie files the input can include: itself, a file that
// includes "in" and itself, an empty file and a directory.
//
// Every '/' of the input becomes '_', so that an include names only entries
// of the scratch directory (or the directory itself and its parent, which is
// ours too).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>

#include "cpu/machine_state.hpp"
#include "host/process.hpp"
#include "image/hex_source.hpp"
#include "scratch.hpp"

namespace {

using namespace tabrun;

MachineState machine;
std::string output;

void write_file(const char* name, const std::string& text) {
    std::ofstream(name, std::ios::binary | std::ios::trunc) << text;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::start_target("hex_source", output, machine);
    // "a" includes "in" back; it includes nothing twice, so that only an
    // input that does reaches the limit of files per load.
    write_file("a", ":a .addr:FFFE *a 'xyz' .qinclude:in Ha\n.include:in .equ:1234\n");
    write_file("e", "");
    std::filesystem::create_directory("d");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    for (char& c : text) c = static_cast<char>(fuzz::confined(static_cast<std::uint8_t>(c)));
    write_file("in", text);

    std::memset(machine.memory.get(), 0, memory_size);
    machine.pc = 0;
    machine.trace_flags = trace_bit::label_table;
    try {
        if (!load_hex_source(machine, true, "in")) {
            std::fprintf(stderr, "the input file was not loaded\n");
            std::abort();
        }
    } catch (const fuzz::Stop& stop) {
        // Only an allocation failure ends a load of a file that exists.
        std::fprintf(stderr, "the load ended the process with status %d\n", stop.status);
        std::abort();
    }
    standard_output.flush();
    output.clear();
    return 0;
}
