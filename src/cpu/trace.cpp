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

// Per opcode, the fixed text that follows the operand field up to " p:" and
// the text after the flags: "(2) p:" and " LII\n", say.
struct OpcodeTexts {
    char length[8];
    std::uint8_t length_size;
    char mnemonic[8];
    std::uint8_t mnemonic_size;
};

constexpr std::array<OpcodeTexts, 256> opcode_texts = [] {
    std::array<OpcodeTexts, 256> table{};
    for (std::size_t op = 0; op < table.size(); ++op) {
        OpcodeTexts& t = table[op];
        const InstructionEntry& row = instruction_table[op];
        std::size_t n = 0;
        t.length[n++] = '(';
        if (row.length >= 100) t.length[n++] = static_cast<char>('0' + row.length / 100);
        if (row.length >= 10) t.length[n++] = static_cast<char>('0' + row.length / 10 % 10);
        t.length[n++] = static_cast<char>('0' + row.length % 10);
        for (char c : {')', ' ', 'p', ':'}) t.length[n++] = c;
        t.length_size = static_cast<std::uint8_t>(n);
        n = 0;
        t.mnemonic[n++] = ' ';
        for (const char* c = row.mnemonic; *c != '\0'; ++c) t.mnemonic[n++] = *c;
        t.mnemonic[n++] = '\n';
        t.mnemonic_size = static_cast<std::uint8_t>(n);
    }
    return table;
}();

}  // namespace

char* format_trace_line(char* out, const MachineState& s) {
    const std::uint8_t op = s.memory[s.pc];
    const auto at = [&s](int offset) {
        return s.memory[static_cast<std::uint16_t>(s.pc + offset)];
    };
    const OpcodeTexts& texts = opcode_texts[op];

    out = put_hex4(out, s.pc);
    out = put_text(out, ": ", 2);
    out = put_hex2(out, op);
    *out++ = ' ';

    // The operand field, left-justified in seven columns.
    char* const field = out;
    std::memset(field, ' ', 7);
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
    out = field + 7;

    out = put_text(out, texts.length, texts.length_size);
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
    return put_text(out, texts.mnemonic, texts.mnemonic_size);
}

char* format_ram_dump(char* out, const MachineState& s) {
    for (int i = 0; i < 95; ++i) {
        std::memcpy(out, dump_field[s.iram[i]].text, 4);
        out += 3;
    }
    *out++ = '\n';
    return out;
}

void write_trace(const MachineState& s, Output& output) {
    char* out = output.reserve(trace_line_max + ram_dump_size);
    out = format_trace_line(out, s);
    if ((s.trace_flags & trace_bit::ram_dump) != 0) out = format_ram_dump(out, s);
    output.commit(out);
}

}  // namespace tabrun
