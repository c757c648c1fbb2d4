// The encoder of each operand shape: the instruction table read from
// mnemonic to bytes, the way the disassembler reads it from bytes to text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "tabrun/instruction_table.hpp"

namespace tabrun::assembly {

// The row a mnemonic names (any case): for LP and CAL, the first of their
// rows. Null for a word that is no mnemonic, and for "ERR".
const InstructionEntry* find_mnemonic(std::string_view word);

// How many operands the shape takes in source: SET two, CASE none (its table
// follows as .case and .default lines), LP and CAL one.
int operand_count(OperandShape shape);

// The bytes the instruction occupies: CASE its opcode alone.
std::uint8_t encoded_length(const InstructionEntry& row);

// Why `value` does not fit a byte (-128 to 255) or a word (-32768 to
// 65535), or empty when it fits.
std::string byte_misfit(std::int64_t value);
std::string word_misfit(std::int64_t value);

struct Encoded {
    std::uint8_t bytes[4] = {};
    std::uint8_t length = 0;
    std::string error;  // empty when encoded
    int operand = 0;    // the operand the error is about
};

// The instruction of `row` at `address` with its operand values. An operand
// outside its field, a relative target out of reach or in the wrong
// direction, a CAL target above 0x1fff and an LP index above 0x3f are errors.
Encoded encode(const InstructionEntry& row, std::uint16_t address, const std::int64_t* operands);

}  // namespace tabrun::assembly
