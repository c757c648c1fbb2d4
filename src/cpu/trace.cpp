/*
 * Formats trace lines and RAM dumps from a machine state and writes them to an Output. Each line
 * starts from a template picked by the opcode at pc.
 */
#include "tabrun/trace.hpp"

#include "cpu/trace_format.hpp"

namespace tabrun {

using trace_format::DumpCacheWriter;

char* format_trace_line(char* out, const MachineState& s) {
    const std::uint8_t* const memory = s.memory.get();
    const std::uint16_t pc = s.pc;
    return trace_format::put_line(out, trace_format::line_templates[memory[pc]], pc, memory, s);
}

char* format_ram_dump(char* out, const MachineState& s) {
    return trace_format::put_ram_dump(out, s.iram);
}

RamDumpCache::RamDumpCache() { DumpCacheWriter::start(*this); }

char* RamDumpCache::write(char* out, const MachineState& s) {
    return DumpCacheWriter::put(*this, out, s.iram);
}

void write_trace(const MachineState& s, Output& output, RamDumpCache* cache) {
    // Reserves the worst case, 80 + 286 = 366 bytes, up front; commit then takes only what was
    // formatted.
    char* out = output.reserve(trace_line_max + ram_dump_size);
    out = format_trace_line(out, s);
    if ((s.trace_flags & trace_bit::ram_dump) != 0) {
        // The cache reformats only bytes changed since its last dump; the text is the same either
        // way.
        out = cache != nullptr ? DumpCacheWriter::put(*cache, out, s.iram)
                               : trace_format::put_ram_dump(out, s.iram);
    }
    output.commit(out);
}

void write_trace(const MachineState& s, Output& output) { write_trace(s, output, nullptr); }

}  // namespace tabrun
