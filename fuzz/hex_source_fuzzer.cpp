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
#include <cstdio>
#include <cstdlib>
#include <string>

#include "scratch.hpp"
#include "tabrun/machine.hpp"
#include "tabrun/streams.hpp"

using namespace tabrun;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::start_target("hex_source");
    // "a" includes "in" back; it includes nothing twice, so that only an
    // input that does reaches the limit of files per load.
    fuzz::write_file("a", ":a .addr:FFFE *a 'xyz' .qinclude:in Ha\n.include:in .equ:1234\n");
    fuzz::write_file("e", "");
    std::filesystem::create_directory("d");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    for (char& c : text) c = static_cast<char>(fuzz::confined(static_cast<std::uint8_t>(c)));
    fuzz::write_file("in", text);

    std::string output;
    StringOutput sink(output);
    StringInput input("");
    Machine machine(sink, input);
    machine.state().trace_flags = trace_bit::label_table;
    const LoadResult result = machine.load_hex_source("in");
    // Only an allocation failure is fatal for a file that exists.
    if (result.fatal) {
        std::fprintf(stderr, "the load failed: %s\n", result.fatal->message.c_str());
        std::abort();
    }
    if (!result.loaded) {
        std::fprintf(stderr, "the input file was not loaded\n");
        std::abort();
    }
    return 0;
}
