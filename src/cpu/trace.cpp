#include "tabrun/trace.hpp"

#include <array>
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

inline char* put_hex2(char* out, std::uint8_t value) {
    std::memcpy(out, dump_field[value].text, 2);
    return out + 2;
}

inline char* put_hex4(char* out, std::uint16_t value) {
    put_hex2(out, static_cast<std::uint8_t>(value >> 8));
    return put_hex2(out + 2, static_cast<std::uint8_t>(value));
}

inline char* put_text(char* out, const char* text, std::size_t size) {
    std::memcpy(out, text, size);
    return out + size;
}

// Per opcode, two fixed blocks copied whole and then cut short by moving the
// end: the operand field (seven blanks, its hex digits written over them
// afterwards) with the length text up to "p:", "       (2) p:", say; and the
// mnemonic with its newline, " LII\n". Whole-block copies of a constant size
// are single stores; only the advance depends on the opcode.
struct OpcodeTexts {
    char field[16];
    char mnemonic[8];
    std::uint8_t field_size;
    std::uint8_t mnemonic_size;
};

constexpr std::array<OpcodeTexts, 256> opcode_texts = [] {
    std::array<OpcodeTexts, 256> table{};
    for (std::size_t op = 0; op < table.size(); ++op) {
        OpcodeTexts& t = table[op];
        const InstructionEntry& row = instruction_table[op];
        std::size_t n = 0;
        for (; n < 7; ++n) t.field[n] = ' ';
        t.field[n++] = '(';
        if (row.length >= 100) t.field[n++] = static_cast<char>('0' + row.length / 100);
        if (row.length >= 10) t.field[n++] = static_cast<char>('0' + row.length / 10 % 10);
        t.field[n++] = static_cast<char>('0' + row.length % 10);
        for (char c : {')', ' ', 'p', ':'}) t.field[n++] = c;
        t.field_size = static_cast<std::uint8_t>(n);
        n = 0;
        t.mnemonic[n++] = ' ';
        for (const char* c = row.mnemonic; *c != '\0'; ++c) t.mnemonic[n++] = *c;
        t.mnemonic[n++] = '\n';
        t.mnemonic_size = static_cast<std::uint8_t>(n);
    }
    return table;
}();

// The longest line: the blocks are copied whole, so the buffer needs room
// for the last block's full size past the line's own end.
static_assert(trace_line_max >= 9 + 16 + 25 + 8);

// The RAM dump covers iram[0x00..0x5E]: twelve groups of eight bytes, the
// last one a byte short.
constexpr int dump_bytes = 95;
constexpr int dump_groups = 12;

inline std::uint64_t group_of(const std::uint8_t* bytes, int group) {
    std::uint64_t value;
    std::memcpy(&value, bytes + 8 * group, sizeof value);
    return value;
}

// The fields of one group of eight bytes. The last field is copied without
// its pad byte, which would land on the next group's first digit.
inline void format_group(char* text, const std::uint8_t* iram, int group) {
    char* out = text + 24 * group;
    const int last = 8 * group + 7;
    for (int i = 8 * group; i < last; ++i, out += 3) {
        std::memcpy(out, dump_field[iram[i]].text, 4);
    }
    std::memcpy(out, dump_field[iram[last]].text, 3);
}

}  // namespace

char* format_trace_line(char* out, const MachineState& s) {
    const auto at = [&s](int offset) {
        return s.memory[static_cast<std::uint16_t>(s.pc + offset)];
    };
    const std::uint8_t op = s.memory[s.pc];
    const OpcodeTexts& texts = opcode_texts[op];

    out = put_hex4(out, s.pc);
    out = put_text(out, ": ", 2);
    out = put_hex2(out, op);
    *out++ = ' ';

    // The operand field, left-justified in seven columns, then the length.
    char* const field = out;
    std::memcpy(field, texts.field, sizeof texts.field);
    switch (instruction_table[op].length) {
        case 2:
            put_hex2(field, at(1));
            break;
        case 3:
            put_hex2(put_hex2(field, at(1)), at(2));
            break;
        case 4:
            put_hex2(put_hex2(put_hex2(field, at(1)) + 1, at(2)), at(3));
            break;
        default:
            break;
    }
    out = field + texts.field_size;

    out = put_hex2(out, s.p);
    out = put_text(out, " q:", 3);
    out = put_hex2(out, s.q);
    out = put_text(out, " r:", 3);
    out = put_hex2(out, s.r);
    out = put_text(out, " dp:", 4);
    out = put_hex4(out, s.dp);
    out = put_text(out, " f:", 3);
    *out++ = static_cast<char>('0' + s.carry);
    *out++ = static_cast<char>('0' + s.zero);
    std::memcpy(out, texts.mnemonic, sizeof texts.mnemonic);
    return out + texts.mnemonic_size;
}

char* format_ram_dump(char* out, const MachineState& s) {
    for (int i = 0; i < dump_bytes; ++i) {
        std::memcpy(out, dump_field[s.iram[i]].text, 4);
        out += 3;
    }
    *out++ = '\n';
    return out;
}

char* RamDumpCache::write(char* out, const MachineState& s) {
    if (!valid_) {
        for (int g = 0; g < dump_groups; ++g) format_group(text_, s.iram, g);
        std::memcpy(seen_, s.iram, sizeof seen_);
        valid_ = true;
    } else {
        for (int g = 0; g < dump_groups; ++g) {
            if (group_of(s.iram, g) == group_of(seen_, g)) continue;
            format_group(text_, s.iram, g);
            std::memcpy(seen_ + 8 * g, s.iram + 8 * g, 8);
        }
    }
    std::memcpy(out, text_, 3 * dump_bytes);
    out += 3 * dump_bytes;
    *out++ = '\n';
    return out;
}

void write_trace(const MachineState& s, Output& output, RamDumpCache* cache) {
    char* out = output.reserve(trace_line_max + ram_dump_size);
    out = format_trace_line(out, s);
    if ((s.trace_flags & trace_bit::ram_dump) != 0) {
        out = cache != nullptr ? cache->write(out, s) : format_ram_dump(out, s);
    }
    output.commit(out);
}

void write_trace(const MachineState& s, Output& output) { write_trace(s, output, nullptr); }

}  // namespace tabrun
