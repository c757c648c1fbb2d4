/*
 * Turns one instruction, given as a table row with its address and operand values, into bytes or
 * an error message. A mnemonic is looked up through a sorted index that is built once over the
 * instruction table, and the row found there gives the operand shape. The shape then decides how
 * many operands are expected, what they are called and how they are packed. Misfits come back as
 * text in the result rather than as exceptions, so the error has to be looked at before the bytes
 * are used.
 */
#include "asm/encode.hpp"

#include <algorithm>
#include <array>
#include <cstdio>

#include "tabrun/assembler.hpp"

namespace tabrun::assembly {

namespace {

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// A word of up to eight letters as one number, upper-cased: the key of the
// mnemonic index, compared without a call.
std::uint64_t packed(std::string_view word) {
    // Each letter shifts the key up by eight bits, so "ld" and "LD" both give 0x4C44. A ninth
    // letter would push the first one out and make different words collide, so callers have to
    // limit the length.
    std::uint64_t key = 0;
    for (char c : word) key = key << 8 | static_cast<unsigned char>(upper(c));
    return key;
}

// Mnemonics, each once with its first row, sorted by key for a binary search.
struct MnemonicIndex {
    struct Entry {
        std::uint64_t key;
        // Points into instruction_table itself, so comparing or returning a row copies nothing.
        const InstructionEntry* row;
    };
    std::array<Entry, 256> rows{};
    std::size_t count = 0;

    MnemonicIndex() {
        for (const InstructionEntry& row : instruction_table) {
            const std::uint64_t key = packed(row.mnemonic);
            if (std::string_view(row.mnemonic) == "ERR") continue;
            bool seen = false;
            // A linear search is enough here because it runs only while the index is built.
            // Keeping the first row matters for mnemonics that span several opcodes, whose operand
            // bits encode() fills in itself.
            for (std::size_t i = 0; i < count && !seen; ++i) seen = rows[i].key == key;
            if (!seen) rows[count++] = {key, &row};
        }
        // Only the filled part is sorted; the unused entries have key 0 and would otherwise move
        // to the front.
        std::sort(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(count),
                  [](const Entry& a, const Entry& b) { return a.key < b.key; });
    }
};

// The sign goes before the dollar and `digits` is a minimum width: -1 with two digits gives
// "-$01", and 0x2000 with two digits still prints in full.
std::string hex(std::int64_t value, int digits) {
    char text[24];
    if (value < 0) {
        std::snprintf(text, sizeof text, "-$%0*llx", digits,
                      static_cast<unsigned long long>(-value));
    } else {
        std::snprintf(text, sizeof text, "$%0*llx", digits, static_cast<unsigned long long>(value));
    }
    return text;
}

std::string bytes(int n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); }

// The mnemonic of the same jump in the other direction: JRZP for JRZM.
std::string other_direction(const char* mnemonic) {
    std::string m = mnemonic;
    // LOOP has no twin in the other direction; the empty result makes encode() leave out its "use
    // ..." hint.
    if (m == "LOOP") return "";
    m.back() = m.back() == 'P' ? 'M' : 'P';
    return m;
}

}  // namespace

const InstructionEntry* find_mnemonic(std::string_view word) {
    static const MnemonicIndex index;
    // Checked before packing, which keeps the word well inside the eight letters a key can hold.
    if (word.empty() || word.size() > 5) return nullptr;
    const std::uint64_t key = packed(word);
    const auto end = index.rows.begin() + static_cast<std::ptrdiff_t>(index.count);
    const auto it =
        std::lower_bound(index.rows.begin(), end, key,
                         [](const MnemonicIndex::Entry& e, std::uint64_t k) { return e.key < k; });
    // lower_bound gives the first key not below the wanted one, so an unknown word lands on a
    // neighbour or on the end, and both must be ruled out.
    return it != end && it->key == key ? it->row : nullptr;
}

int operand_count(OperandShape shape) {
    switch (shape) {
        case OperandShape::none:
        case OperandShape::case_table:
            return 0;
        case OperandShape::set:
            return 2;
        default:
            return 1;
    }
}

}  // namespace tabrun::assembly

namespace tabrun {

std::vector<std::string_view> operand_names(OperandShape shape) {
    switch (shape) {
        case OperandShape::byte:
            return {"n"};
        case OperandShape::word:
            return {"address"};
        case OperandShape::lp:
            return {"index"};
        case OperandShape::set:
            return {"count", "target"};
        default:
            break;
    }
    // What is left here either takes no operand or a single jump target.
    if (assembly::operand_count(shape) == 0) return {};
    return {"target"};
}

}  // namespace tabrun

namespace tabrun::assembly {

std::uint8_t encoded_length(const InstructionEntry& row) {
    // sets_own_pc is a marker in the length column and not a size, so it must not reach the
    // address arithmetic.
    return row.length == sets_own_pc ? 1 : static_cast<std::uint8_t>(row.length);
}

std::string byte_misfit(std::int64_t value) {
    if (value >= -128 && value <= 255) return {};
    return "value " + std::to_string(value) + " does not fit in a byte (-128 to 255)";
}

std::string word_misfit(std::int64_t value) {
    if (value >= -32768 && value <= 65535) return {};
    return "value " + std::to_string(value) + " does not fit in a word (-32768 to 65535)";
}

// `operands` must hold at least operand_count(row.shape) values. `operand` stays 0 unless a word
// at a later position was stored, so for SET it tells a bad count from a bad target.
Encoded encode(const InstructionEntry& row, std::uint16_t address, const std::int64_t* operands) {
    Encoded e;
    e.length = encoded_length(row);
    e.bytes[0] = static_cast<std::uint8_t>(row.opcode);
    const auto word_at = [&](int i, int at) {
        e.error = word_misfit(operands[i]);
        e.operand = i;
        // High byte first; a negative value is stored as two's complement, so -2 becomes FF FE.
        e.bytes[at] = static_cast<std::uint8_t>(operands[i] >> 8);
        e.bytes[at + 1] = static_cast<std::uint8_t>(operands[i]);
    };
    switch (row.shape) {
        using enum OperandShape;
        case none:
        case case_table:
            break;
        case byte:
            e.error = byte_misfit(operands[0]);
            e.bytes[1] = static_cast<std::uint8_t>(operands[0]);
            break;
        case word:
        case target:
            word_at(0, 1);
            break;
        case set:
            e.error = byte_misfit(operands[0]);
            e.bytes[1] = static_cast<std::uint8_t>(operands[0]);
            // word_at() overwrites the error and its operand number, so a count that does not fit
            // would be lost if the target were encoded as well.
            if (e.error.empty()) word_at(1, 2);
            break;
        case lp:
            if (operands[0] < 0 || operands[0] > 0x3F) {
                e.error = "LP operand " + hex(operands[0], 2) + " out of range $00-$3f";
            }
            // The index is part of the opcode, so the row's own opcode byte is replaced: index $12
            // gives 92.
            e.bytes[0] = static_cast<std::uint8_t>(0x80 | (operands[0] & 0x3F));
            break;
        case cal:
            if (operands[0] < 0 || operands[0] > 0x1FFF) {
                e.error = "CAL target " + hex(operands[0], 4) +
                          " out of range $0000-$1fff (CALL reaches every address)";
            }
            // The upper five bits of the target go into the opcode and the lower eight follow it:
            // $1234 gives F2 34.
            e.bytes[0] = static_cast<std::uint8_t>(0xE0 | ((operands[0] >> 8) & 0x1F));
            e.bytes[1] = static_cast<std::uint8_t>(operands[0]);
            break;
        case forward:
        case backward:
        case loop: {
            e.error = word_misfit(operands[0]);
            // Stops before the casts below, which would cut an oversized target down to 16 bits
            // and could make it look reachable.
            if (!e.error.empty()) break;
            // The distance counts from the operand byte, modulo 65,536: the
            // shorter way round decides the direction.
            const auto from = static_cast<std::uint16_t>(address + 1);
            const auto ahead =
                static_cast<std::int16_t>(static_cast<std::uint16_t>(operands[0]) - from);
            const bool forwards = row.shape == forward;
            // Made positive in the row's own direction; LOOP counts as backward. For a jump at
            // $1000 the operand byte is at $1001, so target $1010 is 15 ahead and target $0FF0 is
            // 17 behind. Zero, the operand byte itself, is accepted in both directions.
            const int distance = forwards ? ahead : -ahead;
            if (distance < 0) {
                const std::string other = other_direction(row.mnemonic);
                e.error =
                    row.mnemonic + std::string(forwards ? " jumps forward" : " jumps backward") +
                    ", but its target is " + bytes(-distance) + (forwards ? " before" : " after") +
                    " the operand byte" + (other.empty() ? "" : "; use " + other);
            } else if (distance > 255) {
                e.error = row.mnemonic + std::string(" target out of range: ") + bytes(distance) +
                          (forwards ? " after" : " before") + " the operand byte, at most 255";
            }
            e.bytes[1] = static_cast<std::uint8_t>(distance);
            break;
        }
    }
    return e;
}

}  // namespace tabrun::assembly
