// The instruction trace: one line per traced instruction, showing the state
// before it runs, optionally followed by a dump of internal RAM.
#pragma once

#include <cstdint>

#include "tabrun/machine_state.hpp"
#include "tabrun/output.hpp"

// The library's interface: what a shared libtabrun exports.
#pragma GCC visibility push(default)

namespace tabrun {

// The lowest address traced under the trace options `flags`, read once per
// run: without bit 4 only instructions from 0x2000 up are traced, with it
// every one, and with no option at all none (memory_size lies past every
// address).
constexpr std::uint32_t traced_from(std::uint16_t flags) {
    return flags == 0 ? memory_size : (flags & trace_bit::all_addresses) != 0 ? 0 : 0x2000;
}

// Whether an instruction at `pc` is traced under the trace options `flags`.
constexpr bool trace_due(std::uint16_t flags, std::uint16_t pc) { return pc >= traced_from(flags); }

// Formats the trace line of the instruction at pc into `out` and returns
// the end. Needs room for trace_line_max bytes.
inline constexpr int trace_line_max = 80;
char* format_trace_line(char* out, const MachineState& s);

// Formats the dump of iram[0x00..0x5E] with its newline; needs ram_dump_size bytes.
inline constexpr int ram_dump_size = 95 * 3 + 1;
char* format_ram_dump(char* out, const MachineState& s);

namespace trace_format {
struct DumpCacheWriter;
}

// The formatted RAM dump of the last traced line, kept between lines so that
// only the bytes that changed since are formatted again. It
// compares internal RAM with its own copy on every line, so it never shows
// a stale byte, whatever changed internal RAM in between.
class RamDumpCache {
  public:
    // Starts as the dump of a zeroed internal RAM.
    RamDumpCache();

    // Writes the dump of iram[0x00..0x5E] with its newline, as format_ram_dump does.
    char* write(char* out, const MachineState& s);

  private:
    friend struct trace_format::DumpCacheWriter;  // the work, inlined in the traced loop

    alignas(16) std::uint8_t seen_[96];  // iram[0x00..0x5E] when last dumped, and a pad byte
    alignas(16) char text_[ram_dump_size];
};

// Writes the trace line of the instruction at pc to `out`, and the RAM dump
// when the trace options ask for it, through `cache` when one is given.
void write_trace(const MachineState& s, Output& out, RamDumpCache* cache);
void write_trace(const MachineState& s, Output& out);

}  // namespace tabrun
#pragma GCC visibility pop
