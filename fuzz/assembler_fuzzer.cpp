// Fuzz target: the assembler. An input is the source of "in" in the scratch
// directory, assembled with a listing; beside it lie files it can include or
// take bytes from: itself, a file that includes "in" back, a binary file and
// a directory. The outputs are made from every result, the debug
// information written is read back to the same values, and the result is
// loaded into a machine with its coverage written. The input is also read
// as a debug information file, whose coverage is written as tabdbg's is.
//
// Every '/' of the input becomes '_', so that an include names only entries
// of the scratch directory. The seeds include deep single lines (nested
// parentheses, long data lines, deep expansions), whose messages must stay
// bounded.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "scratch.hpp"
#include "tabrun/assembler.hpp"
#include "tabrun/coverage.hpp"
#include "tabrun/debug_info.hpp"
#include "tabrun/machine.hpp"
#include "tabrun/streams.hpp"

using namespace tabrun;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::start_target("assembler");
    fuzz::write_file("a", ".macro m x\n .db x\n.endm\n m 1\n.include \"in\"\n");
    fuzz::write_file("b", std::string("\x00\x01\x02\xff", 4));
    std::filesystem::create_directory("d");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    for (char& c : text) c = static_cast<char>(fuzz::confined(static_cast<std::uint8_t>(c)));
    fuzz::write_file("in", text);

    AssemblyOptions options;
    options.name = "in";
    options.listing = true;
    options.defines = {{"D", 1}};
    const AssemblyResult result = assemble(text, options);
    // Messages stay linear: at most 100 a file and a closing note, each
    // quoting a window of its line.
    if (result.diagnostics.size() > 101 * result.debug.files.size()) {
        std::fprintf(stderr, "%zu messages from %zu files\n", result.diagnostics.size(),
                     result.debug.files.size());
        std::abort();
    }
    const auto check_quote = [](const Diagnostic& d) {
        if (d.source_line.size() > 160) {
            std::fprintf(stderr, "a message quotes %zu bytes of its line\n", d.source_line.size());
            std::abort();
        }
    };
    for (const Diagnostic& d : result.diagnostics) {
        check_quote(d);
        for (const Diagnostic& note : d.notes) check_quote(note);
        (void)format_diagnostic(d);
    }
    (void)hex_source_text(result);
    (void)core_image(result);
    const std::string debug = write_debug_info(result.debug);
    const DebugInfoRead read = read_debug_info(debug);
    if (!read || read.info.lines.size() != result.debug.lines.size() ||
        read.info.symbols.size() != result.debug.symbols.size()) {
        std::fprintf(stderr, "the debug information does not read back: %s\n", read.error.c_str());
        std::abort();
    }
    // Counts on every other address, as a run leaves them.
    static ProfileCounts counts{};
    for (std::uint32_t a = 0; a < memory_size; a += 2) counts[a] = a;
    static std::string printed;
    static StringOutput out(printed);
    static StringInput in("");
    static Machine machine(out, in);
    machine.reset();
    if (machine.load_assembly(result).loaded != result.ok()) {
        std::fprintf(stderr, "a result loads exactly when it has no errors\n");
        std::abort();
    }
    (void)lcov_tracefile(machine.source_lines(), counts);
    printed.clear();

    // The reader on the input itself, as a debug information file.
    const DebugInfoRead as_file = read_debug_info(text);
    if (as_file) {
        DebugInfo sources;
        append_debug_info(sources, as_file.info, "d");
        (void)lcov_tracefile(sources, counts);
    }
    return 0;
}
