// Turning bytes back into instructions, on the one instruction table.
//
//   tabrun::LabelIndex labels(machine.labels());
//   tabrun::DecodedInstruction d = tabrun::decode(machine.state().memory, machine.state().pc,
//   &labels); d.text;    // "2008: 78 20 40     CALL  print"
//
//   tabrun::ListingOptions options;
//   options.entries = {machine.state().pc};
//   std::string listing = tabrun::list(machine.state().memory, machine.loaded(), labels, options);
//
// Addresses wrap at 0xFFFF as the processor's do: an instruction at 0xFFFF
// takes its operand bytes from 0x0000 on.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tabrun/instruction_table.hpp"
#include "tabrun/label_index.hpp"
#include "tabrun/loaders.hpp"

// The library's interface: what a shared libtabrun exports.
#pragma GCC visibility push(default)

namespace tabrun {

// One instruction, decoded from memory.
struct DecodedInstruction {
    std::uint16_t address = 0;
    // The bytes the instruction occupies: 1 to 4. CASE counts its opcode
    // alone (1); its table follows it.
    std::uint8_t length = 1;
    const InstructionEntry* row = nullptr;
    // Where control may go besides the next instruction: the target of a
    // jump, call, CAL or LOOP, and the continuation address that SET pushes.
    std::optional<std::uint16_t> target;
    // "aaaa: bb bb bb  MNEMONIC operands": lower-case hex, relative
    // distances shown as their targets, labels in place of the addresses
    // they name. An undefined opcode reads "aaaa: bb  ??  undefined opcode".
    std::string text;

    // Whether the opcode is one of the processor's instructions (not ERR).
    bool defined() const;
};

// Decodes the instruction at `address` of the 65,536 bytes at `memory`.
// `labels` may be null: then every address shows as hex digits.
DecodedInstruction decode(const std::uint8_t* memory, std::uint16_t address,
                          const LabelIndex* labels = nullptr);

// What a listing decodes as code, and how it is printed.
struct ListingOptions {
    // Traversal: the addresses to follow control from. The first one is
    // taken as the start of the program, where the case count of SET is 0.
    std::vector<std::uint16_t> entries;
    bool first_entry_is_start = true;
    // A linear sweep instead: every loaded byte from this address on is
    // decoded in turn, bytes below it are listed as data.
    std::optional<std::uint16_t> linear;
    // Print a hex source that loads back to the same bytes at the same
    // addresses, instead of the listing.
    bool hex = false;
    // Print assembler source that tabasm assembles to the same bytes at the
    // same addresses, instead of the listing. Labels whose names are no
    // assembler names are left out.
    bool assembler = false;
    // The execution address the hex source gives with ".exec:" (and the
    // assembler source with .exec), when set.
    std::optional<std::uint16_t> exec;
    // When set, called with the address of each instruction and data line of
    // the listing; a text it returns is shown after the line as a comment
    // (the source line that produced the bytes, say).
    std::function<std::string(std::uint16_t)> annotate;
};

// The listing of every loaded byte (those set in `loaded`), in address
// order: label lines ("name:"), one line per instruction, the entries of
// decided CASE tables, and every other byte as data, sixteen a line.
//
// The traversal follows each path from the entries through fall-throughs,
// jumps, calls, CAL and LOOP. A path ends at RET, JP, JRP, JRM, OUTC (with
// which programs switch the machine off), an undefined opcode, a byte that is not loaded or already
// belongs to another line, and at CASE. SET's continuation address starts a path of its own. A CASE
// table is decoded when the case count that reaches it can be decided from the bytes: every path
// that reaches the CASE comes from a SET with the same count (or from the start, where the count is
// 0), and none of them passes the return point of a call or SET's continuation, where the count is
// whatever the code before the return left. Its entries' targets and its
// default are followed in turn. In a linear sweep no table is decoded.
std::string list(const std::uint8_t* memory, const MemoryMap& loaded, const LabelIndex& labels,
                 const ListingOptions& options);

}  // namespace tabrun
#pragma GCC visibility pop
