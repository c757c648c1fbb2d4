// Loading and saving memory images: raw core images, hex source files and
// the two image writers. Loads report what happened as values; none of them
// ends the process.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tabrun/debug_info.hpp"
#include "tabrun/machine_state.hpp"
#include "tabrun/output.hpp"
#include "tabrun/run.hpp"

// The library's interface: what a shared libtabrun exports.
#pragma GCC visibility push(default)

namespace tabrun {

class FileAccess;

// One label of a hex source load.
struct SymbolEntry {
    std::string name;  // kept whole, whatever its length
    std::uint16_t value = 0;
};

// One bit per address of external memory.
using MemoryMap = std::bitset<memory_size>;

using IncludeLog = std::function<void(const std::string& name, bool read)>;

// What a load works on and where it reports.
struct LoadContext {
    MachineState& state;
    Output& output;                              // load lines, unknown directives, the label table
    const FileAccess& files;                     // where the names are found
    MemoryMap* loaded = nullptr;                 // when given, marks every byte stored
    std::vector<SymbolEntry>* labels = nullptr;  // when given, receives each load's labels
    // When given, the file that a load is asked for is found through it
    // instead of `files`: a name that the user typed stays the user's,
    // while what it includes is found through `files`.
    const FileAccess* named_files = nullptr;
    // When given and set, called for each file that a hex source includes,
    // with its name and whether it was read.
    const IncludeLog* log_include = nullptr;
    // When given, a hex source load adds the files it read, the bytes that
    // each of their lines stored (a line that includes a file is left to the
    // lines of that file) and its labels, as the assembler's debug
    // information describes a program.
    DebugInfo* source_lines = nullptr;
};

struct LoadResult {
    bool loaded = false;        // the file was read (and its bytes stored)
    std::size_t bytes = 0;      // core images: the bytes stored
    std::optional<Stop> fatal;  // a fatal error: tabrun prints its message and ends

    explicit operator bool() const { return loaded; }
};

// A fatal error, as the Stop of a run ends with one.
Stop fatal_stop(std::string message);

// Reads the raw bytes of the file at `path` into memory from `address` up,
// stopping at the end of memory (nothing wraps to address 0). A file that
// cannot be opened or read is fatal ("'path' open error") when `verbose`
// is on, and otherwise not loaded, silently. A verbose load prints
// "load aaaa-n bytes".
LoadResult load_core_image(LoadContext& context, std::uint16_t address, const std::string& path,
                           bool verbose);

// Reads the hex source file at `path` into memory in two passes, so that
// labels may be used before they are defined; ".exec:" sets pc. With
// `verbose` on, a file that cannot be opened is fatal ("'path' open error")
// and a load prints "load 'path'"; with it off, a missing file is skipped
// silently. Unknown directives and, with trace bit 0x0008, the label table
// are printed either way. An allocation failure is fatal ("malloc error").
LoadResult load_hex_source(LoadContext& context, const std::string& path, bool verbose);

// Write memory[start] .. memory[start + length - 1] to `path`, cut at 0xFFFF,
// as raw bytes or as a hex dump that load_hex_source reads back. Each returns
// whether the file was created and written completely; a failed write prints
// "write error" once.
bool save_binary_image(const MachineState& state, Output& output, const FileAccess& files,
                       std::uint16_t start, std::uint16_t length, const std::string& path);
bool save_hex_dump(const MachineState& state, Output& output, const FileAccess& files,
                   std::uint16_t start, std::uint16_t length, const std::string& path);

// The text of a hex dump of `count` bytes from `start` (count at most
// 0x10000 - start), as save_hex_dump writes it and load_hex_source reads it.
std::string format_hex_dump(const MachineState& state, std::uint16_t start, std::uint32_t count);

// An optional '$' or '&', then hex digits up to the first other character;
// of more than four digits the last four count. Never fails: no digits give 0.
std::uint16_t parse_hex_number(std::string_view text);

// The strict form for tools that must not take a typo for 0: one to four hex
// digits with '$', '&' or "0x" in front or nothing, and nothing else; else
// nothing.
std::optional<std::uint16_t> parse_strict_hex_number(std::string_view text);

}  // namespace tabrun
#pragma GCC visibility pop
