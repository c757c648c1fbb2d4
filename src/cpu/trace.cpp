#include "tabrun/trace.hpp"

#include <array>
#include <bit>
#include <cstring>

#include "tabrun/instruction_table.hpp"

namespace tabrun {

namespace {

constexpr char hex_digit[] = "0123456789abcdef";

// "xx " for every byte value: the RAM dump is a run of these. Each field is
// padded to four bytes so that it is copied with one 32-bit store; the pad
// byte lands where the next field (or the dump's newline) is written next.
struct DumpField {
    char text[4];
};
constexpr std::array<DumpField, 256> dump_field = [] {
    std::array<DumpField, 256> table{};
    for (std::size_t v = 0; v < table.size(); ++v) {
        table[v] = {{hex_digit[v >> 4], hex_digit[v & 15], ' ', ' '}};
    }
    return table;
}();

inline void put_hex2(char* out, std::uint8_t value) { std::memcpy(out, dump_field[value].text, 2); }

inline void put_hex4(char* out, std::uint16_t value) {
    put_hex2(out, static_cast<std::uint8_t>(value >> 8));
    put_hex2(out + 2, static_cast<std::uint8_t>(value));
}

// Copies a block whose size is known here as 16-byte moves, the last one
// overlapping the one before when the size is not a multiple of 16: a fixed
// run of wide loads and stores, rather than a string instruction or a call.
template <std::size_t size>
inline void copy_block(char* out, const char* from) {
    static_assert(size >= 16);
    char chunk[16];
    for (std::size_t at = 0; at + 16 <= size; at += 16) {
        std::memcpy(chunk, from + at, 16);
        std::memcpy(out + at, chunk, 16);
    }
    if constexpr (size % 16 != 0) {
        std::memcpy(chunk, from + size - 16, 16);
        std::memcpy(out + size - 16, chunk, 16);
    }
}

// The whole trace line of each opcode, built at compile time with dots
// where the values go ("....: 08        (1) p:.. q:.. r:.. dp:.... f:..
// MVW\n"), and what is needed to fill it in. A line is one copy of the
// 64-byte template followed by stores of the values' hex digits; only the
// end depends on the opcode.
struct LineTemplate {
    char text[60];
    std::uint8_t size;       // of the line, newline included
    std::uint8_t registers;  // where the value of p starts
    std::uint8_t operands;   // the row's length: 2, 3 and 4 have operand bytes
    std::uint8_t unused;
};
static_assert(sizeof(LineTemplate) == 64);

// Offsets in the line: pc, the opcode, the operand field; and from
// `registers` on: p, q, r, dp, the flags.
constexpr int at_pc = 0;
constexpr int at_field = 9;
constexpr int at_q = 5;
constexpr int at_r = 10;
constexpr int at_dp = 16;
constexpr int at_flags = 23;

alignas(64) constexpr std::array<LineTemplate, 256> line_templates = [] {
    std::array<LineTemplate, 256> table{};
    for (std::size_t op = 0; op < table.size(); ++op) {
        LineTemplate& t = table[op];
        const InstructionEntry& row = instruction_table[op];
        std::size_t n = 0;
        const auto put = [&](const char* text) {
            while (*text != '\0') t.text[n++] = *text++;
        };
        put("....: ");
        t.text[n++] = hex_digit[op >> 4];
        t.text[n++] = hex_digit[op & 15];
        put("        (");
        if (row.length >= 100) t.text[n++] = static_cast<char>('0' + row.length / 100);
        if (row.length >= 10) t.text[n++] = static_cast<char>('0' + row.length / 10 % 10);
        t.text[n++] = static_cast<char>('0' + row.length % 10);
        put(") p:");
        t.registers = static_cast<std::uint8_t>(n);
        put(".. q:.. r:.. dp:.... f:.. ");
        put(row.mnemonic);
        t.text[n++] = '\n';
        t.size = static_cast<std::uint8_t>(n);
        t.operands = static_cast<std::uint8_t>(row.length);
    }
    return table;
}();

// The template is copied whole, so the buffer needs room for all of it.
static_assert(trace_line_max >= static_cast<int>(sizeof(LineTemplate)));

inline char* put_trace_line(char* out, const MachineState& s) {
    // pc and the memory base are read once: the stores go through a char
    // pointer, which the compiler must assume may alias the state.
    const std::uint8_t* const memory = s.memory.get();
    const std::uint16_t pc = s.pc;
    const auto at = [memory, pc](int offset) {
        return memory[static_cast<std::uint16_t>(pc + offset)];
    };
    const LineTemplate& t = line_templates[memory[pc]];
    std::memcpy(out, &t, sizeof t);
    put_hex4(out + at_pc, pc);

    // The operand bytes over the blanks of the field.
    char* const field = out + at_field;
    switch (t.operands) {
        case 2:
            put_hex2(field, at(1));
            break;
        case 3:
            put_hex2(field, at(1));
            put_hex2(field + 2, at(2));
            break;
        case 4:
            put_hex2(field, at(1));
            put_hex2(field + 3, at(2));
            put_hex2(field + 5, at(3));
            break;
        default:
            break;
    }

    char* const registers = out + t.registers;
    put_hex2(registers, s.p);
    put_hex2(registers + at_q, s.q);
    put_hex2(registers + at_r, s.r);
    put_hex4(registers + at_dp, s.dp);
    registers[at_flags] = static_cast<char>('0' + s.carry);
    registers[at_flags + 1] = static_cast<char>('0' + s.zero);
    return out + t.size;
}

// The RAM dump covers iram[0x00..0x5E]: twelve groups of eight bytes, the
// last one overlapping the one before by a byte so that iram[0x5F] is not
// part of any.
constexpr int dump_bytes = 95;
constexpr int dump_groups = 12;
constexpr int dump_text_size = 3 * dump_bytes + 1;
static_assert(dump_text_size == ram_dump_size);

constexpr int group_start(int group) {
    return group < dump_groups - 1 ? 8 * group : dump_bytes - 8;
}

inline std::uint64_t group_at(const std::uint8_t* bytes, int start) {
    std::uint64_t value;
    std::memcpy(&value, bytes + start, sizeof value);
    return value;
}

// The index within a group of the first byte that differs, given the
// difference of the two groups (not 0), and the difference without it.
inline int first_changed_byte(std::uint64_t& difference) {
    if constexpr (std::endian::native == std::endian::little) {
        const int index = std::countr_zero(difference) / 8;
        difference &= ~(std::uint64_t{0xFF} << (8 * index));
        return index;
    } else {
        const int index = std::countl_zero(difference) / 8;
        difference &= ~(std::uint64_t{0xFF} << (56 - 8 * index));
        return index;
    }
}

// The dump of a zeroed internal RAM, where a cache starts.
constexpr std::array<char, dump_text_size> zero_dump = [] {
    std::array<char, dump_text_size> text{};
    for (int i = 0; i < dump_bytes; ++i) {
        text[3 * i] = '0';
        text[3 * i + 1] = '0';
        text[3 * i + 2] = ' ';
    }
    text[dump_text_size - 1] = '\n';
    return text;
}();

inline char* put_ram_dump(char* out, const MachineState& s) {
    for (int i = 0; i < dump_bytes; ++i) {
        std::memcpy(out, dump_field[s.iram[i]].text, 4);
        out += 3;
    }
    *out++ = '\n';
    return out;
}

}  // namespace

char* format_trace_line(char* out, const MachineState& s) { return put_trace_line(out, s); }

char* format_ram_dump(char* out, const MachineState& s) { return put_ram_dump(out, s); }

RamDumpCache::RamDumpCache() {
    std::memset(seen_, 0, sizeof seen_);
    copy_block<dump_text_size>(text_, zero_dump.data());
}

// Formats the bytes of the group at `start` that differ from the copy
// again, their two digits each (the blanks between the fields never
// change), and takes the group into the copy.
[[gnu::noinline]] void RamDumpCache::refresh(const std::uint8_t* iram, int start,
                                             std::uint64_t difference) {
    std::memcpy(seen_ + start, iram + start, 8);
    do {
        const int i = start + first_changed_byte(difference);
        put_hex2(text_ + 3 * i, iram[i]);
    } while (difference != 0);
}

// Compares each group with the copy and refreshes those that differ, then
// copies the whole text. Most lines find no group or one that changed.
inline char* RamDumpCache::put(char* out, const MachineState& s) {
#pragma GCC unroll 12
    for (int g = 0; g < dump_groups; ++g) {
        const int start = group_start(g);
        const std::uint64_t difference = group_at(s.iram, start) ^ group_at(seen_, start);
        if (difference != 0) [[unlikely]]
            refresh(s.iram, start, difference);
    }
    copy_block<dump_text_size>(out, text_);
    return out + dump_text_size;
}

char* RamDumpCache::write(char* out, const MachineState& s) { return put(out, s); }

void write_trace(const MachineState& s, Output& output, RamDumpCache* cache) {
    char* out = output.reserve(trace_line_max + ram_dump_size);
    out = put_trace_line(out, s);
    if ((s.trace_flags & trace_bit::ram_dump) != 0) {
        out = cache != nullptr ? cache->put(out, s) : put_ram_dump(out, s);
    }
    output.commit(out);
}

void write_trace(const MachineState& s, Output& output) { write_trace(s, output, nullptr); }

}  // namespace tabrun
