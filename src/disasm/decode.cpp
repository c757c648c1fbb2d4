/*
 * Turns the bytes at an address into an instruction and its listing text. read_operands() finds
 * the table row, copies the bytes and works out the address operand; the append functions then
 * write text from that result without looking at memory again, and decode() runs both steps for
 * one instruction. Text is added to the end of the caller's string, with columns counted from
 * where the piece began. Memory must span all 65,536 addresses, since reads wrap at the top.
 */
#include <array>

#include "disasm/decoding.hpp"

namespace tabrun::disasm {

namespace {

// Worked out at compile time: an opcode is undefined when its mnemonic is exactly "ERR". The &&
// chain stops at the first difference, so a shorter mnemonic is not read past its end.
constexpr std::array<bool, 256> undefined_opcodes = [] {
    std::array<bool, 256> result{};
    for (std::size_t i = 0; i < result.size(); ++i) {
        const char* m = instruction_table[i].mnemonic;
        result[i] = m[0] == 'E' && m[1] == 'R' && m[2] == 'R' && m[3] == '\0';
    }
    return result;
}();

}  // namespace

bool undefined(std::uint8_t opcode) { return undefined_opcodes[opcode]; }

Operands read_operands(const std::uint8_t* memory, std::uint16_t address) {
    Operands o;
    o.opcode = memory[address];
    o.row = &instruction_table[o.opcode];
    o.length = occupied_length(*o.row);
    for (std::uint8_t i = 0; i < o.length; ++i) {
        // An instruction of three bytes at 0xFFFF takes its bytes from 0xFFFF, 0x0000 and 0x0001.
        o.bytes[i] = memory[static_cast<std::uint16_t>(address + i)];
    }
    o.has_address = true;
    // Relative distances count from the operand byte, the opcode address + 1.
    const auto from_operand = static_cast<std::uint16_t>(address + 1);
    // For an opcode at 0x0100 with distance 5, counting starts at 0x0101: forward gives 0x0106,
    // backward and loop give 0x00FC. The casts wrap results to 16 bits.
    switch (o.row->shape) {
        using enum OperandShape;
        case word:
        case target:
            o.address = word_of(o.bytes[1], o.bytes[2]);
            break;
        case forward:
            o.address = static_cast<std::uint16_t>(from_operand + o.bytes[1]);
            break;
        case backward:
        case loop:
            o.address = static_cast<std::uint16_t>(from_operand - o.bytes[1]);
            break;
        case cal:
            // Part of the address sits in the opcode: its low five bits join the single operand
            // byte, so opcode 0xE5 contributes 0x05.
            o.address = word_of(static_cast<std::uint8_t>(o.opcode & 0x1F), o.bytes[1]);
            break;
        case set:
            // Byte 1 is a separate operand, printed before the address, which therefore starts at
            // byte 2.
            o.address = word_of(o.bytes[2], o.bytes[3]);
            break;
        default:
            o.address = 0;
            // has_address tells this placeholder 0 from a real address 0.
            o.has_address = false;
    }
    return o;
}

// A label replaces the whole number, prefix included; without one the value is written as four hex
// digits.
void append_address(std::string& out, std::uint16_t value, const LabelIndex* labels,
                    Syntax syntax) {
    if (labels != nullptr) {
        if (const std::string* name = labels->at(value)) {
            out += *name;
            return;
        }
    }
    if (syntax.hex_prefix != '\0') out += syntax.hex_prefix;
    append_hex(out, value, 4);
}

void begin_operands(std::string& out, std::size_t start, Syntax syntax) {
    if (syntax.aligned) {
        // `start` is where the mnemonic began, so the width is the distance between the two
        // columns and not the operand column itself.
        pad_to(out, start, operand_column - mnemonic_column);
    } else {
        out += ' ';
    }
}

void append_mnemonic_and_operands(std::string& out, const Operands& o, const LabelIndex* labels,
                                  Syntax syntax) {
    const std::size_t start = out.size();
    out += o.row->mnemonic;
    // Called only by shapes that have operands, so the others get no trailing blanks.
    const auto operands = [&] { begin_operands(out, start, syntax); };
    switch (o.row->shape) {
        using enum OperandShape;
        case none:
        case case_table:
            break;
        case byte:
            operands();
            append_byte(out, o.bytes[1], syntax);
            break;
        case lp:
            operands();
            // The operand is the low six bits of the opcode: 0x85 gives 5.
            append_byte(out, o.opcode & 0x3F, syntax);
            break;
        case set:
            operands();
            append_byte(out, o.bytes[1], syntax);
            out += ", ";
            append_address(out, o.address, labels, syntax);
            break;
        // Prints the address from read_operands(). A shape without an address needs its own case
        // above, or it would show address 0 as its operand.
        default:
            operands();
            append_address(out, o.address, labels, syntax);
    }
}

void append_address_and_bytes(std::string& out, std::uint16_t address, const std::uint8_t* bytes,
                              std::uint8_t length) {
    const std::size_t start = out.size();
    append_hex(out, address, 4);
    out += ": ";
    for (std::uint8_t i = 0; i < length; ++i) {
        if (i != 0) out += ' ';
        append_hex(out, bytes[i], 2);
    }
    pad_to(out, start, mnemonic_column);
}

void append_instruction_line(std::string& out, std::uint16_t address, const Operands& o,
                             const LabelIndex* labels) {
    append_address_and_bytes(out, address, o.bytes, o.length);
    // The address and bytes are already written, so an undefined opcode still shows what memory
    // holds.
    if (undefined(o.opcode)) {
        out += "??    undefined opcode";
    } else {
        append_mnemonic_and_operands(out, o, labels, listing_syntax);
    }
}

}  // namespace tabrun::disasm

namespace tabrun {

bool DecodedInstruction::defined() const {
    // A result without a row counts as undefined, which also keeps the null pointer from being
    // followed.
    return row != nullptr && !disasm::undefined(static_cast<std::uint8_t>(row->opcode));
}

DecodedInstruction decode(const std::uint8_t* memory, std::uint16_t address,
                          const LabelIndex* labels) {
    const disasm::Operands o = disasm::read_operands(memory, address);
    DecodedInstruction result;
    result.address = address;
    result.length = o.length;
    result.row = o.row;
    // `target` is set only for control targets; other address operands appear in the text alone.
    if (disasm::is_control_target(o)) result.target = o.address;
    disasm::append_instruction_line(result.text, address, o, labels);
    return result;
}

}  // namespace tabrun
