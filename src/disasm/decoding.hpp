// What the listing and decode() share: the operand values of an instruction
// and the text of its line, appended to a string without temporary strings.
#pragma once

#include <cstdint>
#include <string>

#include "tabrun/disassembler.hpp"
#include "tabrun/tool/hex.hpp"

namespace tabrun::disasm {

// Opcodes the traversal treats specially, checked against the table below.
namespace op {
inline constexpr std::uint8_t jrp = 0x2C;
inline constexpr std::uint8_t jrm = 0x2D;
inline constexpr std::uint8_t ret = 0x37;
inline constexpr std::uint8_t case_ = 0x69;
inline constexpr std::uint8_t call = 0x78;
inline constexpr std::uint8_t jp = 0x79;
inline constexpr std::uint8_t set = 0x7A;
inline constexpr std::uint8_t outc = 0xDF;
}  // namespace op

namespace detail {
consteval bool names(std::uint8_t code, const char* mnemonic) {
    return tabrun::detail::same_text(instruction_table[code].mnemonic, mnemonic);
}
static_assert(names(op::jrp, "JRP") && names(op::jrm, "JRM") && names(op::ret, "RET") &&
              names(op::case_, "CASE") && names(op::call, "CALL") && names(op::jp, "JP") &&
              names(op::set, "SET") && names(op::outc, "OUTC"));
}  // namespace detail

// The 25 undefined opcodes, by opcode.
bool undefined(std::uint8_t opcode);

// The bytes an instruction occupies: its table length, CASE counted as 1.
inline std::uint8_t occupied_length(const InstructionEntry& row) {
    return row.length == sets_own_pc ? 1 : static_cast<std::uint8_t>(row.length);
}

// The instruction at `address`, its operand values taken with wrapping.
struct Operands {
    const InstructionEntry* row;
    std::uint8_t opcode;
    std::uint8_t length;
    std::uint8_t bytes[4];  // the occupied bytes, opcode first
    // The address the operands give: jump, call, CAL and LOOP targets, SET's
    // continuation, LIDP's data address.
    std::uint16_t address;
    bool has_address;
};
Operands read_operands(const std::uint8_t* memory, std::uint16_t address);

// Whether the operand address is a place control can go (not LIDP's data).
inline bool is_control_target(const Operands& o) {
    return o.has_address && o.row->shape != OperandShape::word;
}

// How a line spells its operands: the listing's bare hex aligned in the
// operand column, or the assembler's "$" hex after one blank.
struct Syntax {
    char hex_prefix;  // before every hex number, or '\0' for none
    bool aligned;     // operands start in the operand column
};
inline constexpr Syntax listing_syntax{'\0', true};
inline constexpr Syntax assembler_syntax{'$', false};

// A label's name when one has the value, else four hex digits.
void append_address(std::string& out, std::uint16_t value, const LabelIndex* labels,
                    Syntax syntax = listing_syntax);
// A byte as two hex digits.
inline void append_byte(std::string& out, std::uint8_t value, Syntax syntax) {
    if (syntax.hex_prefix != '\0') out += syntax.hex_prefix;
    append_hex(out, value, 2);
}
// Pads `out` with blanks from `line_start` to `column`.
inline void pad_to(std::string& out, std::size_t line_start, std::size_t column) {
    const std::size_t used = out.size() - line_start;
    if (used < column) out.append(column - used, ' ');
}
// What separates a mnemonic (or directive) that starts at `start` from its
// first operand.
void begin_operands(std::string& out, std::size_t start, Syntax syntax);

// "MNEMONIC operands".
void append_mnemonic_and_operands(std::string& out, const Operands& o, const LabelIndex* labels,
                                  Syntax syntax);

// "aaaa: bb bb", padded to the mnemonic column.
void append_address_and_bytes(std::string& out, std::uint16_t address, const std::uint8_t* bytes,
                              std::uint8_t length);

// The whole line, without its newline: "aaaa: bb bb  MNEMONIC operands".
void append_instruction_line(std::string& out, std::uint16_t address, const Operands& o,
                             const LabelIndex* labels);

// The columns of a listing line.
inline constexpr std::size_t bytes_column = 6;      // after "aaaa: "
inline constexpr std::size_t mnemonic_column = 19;  // after four bytes and two blanks
inline constexpr std::size_t operand_column = 25;   // after the longest mnemonic and a blank

}  // namespace tabrun::disasm
