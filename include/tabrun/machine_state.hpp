// The whole emulated processor: registers, flags, the 64 KiB external memory
// and the 256-byte internal RAM that holds the register file and the stack.
// A plain record: the processor's handlers and every tool read and write it
// directly.
#pragma once

#include <cstdint>
#include <memory>

// The library's interface: what a shared libtabrun exports.
#pragma GCC visibility push(default)

namespace tabrun {

inline constexpr std::uint32_t memory_size = 0x10000;
inline constexpr std::uint32_t iram_size = 0x100;

struct MachineState {
    std::uint16_t pc = 0;           // next instruction; past the current one while a handler runs
    std::uint16_t dp = 0;           // data pointer
    std::uint16_t trace_flags = 0;  // the trace options of -t
    std::uint8_t p = 0;
    std::uint8_t q = 0;
    std::uint8_t r = 0;  // stack pointer into iram, the stack grows downward
    std::uint8_t case_count = 0;
    std::uint8_t carry = 0;  // always 0 or 1
    std::uint8_t zero = 0;   // always 0 or 1
    std::unique_ptr<std::uint8_t[]> memory;
    std::uint8_t iram[iram_size] = {};
};

// Names of internal RAM bytes, as the instruction mnemonics use them.
namespace reg {
inline constexpr std::uint8_t I = 0x00;
inline constexpr std::uint8_t J = 0x01;
inline constexpr std::uint8_t A = 0x02;
inline constexpr std::uint8_t B = 0x03;
inline constexpr std::uint8_t X = 0x04;  // pair, low byte first
inline constexpr std::uint8_t Y = 0x06;  // pair, low byte first
inline constexpr std::uint8_t K = 0x08;
inline constexpr std::uint8_t L = 0x09;
inline constexpr std::uint8_t M = 0x0A;
inline constexpr std::uint8_t N = 0x0B;
inline constexpr std::uint8_t BA = A;  // pair of A (low) and B (high)
inline constexpr std::uint8_t port_a = 0x5C;
inline constexpr std::uint8_t port_b = 0x5D;
inline constexpr std::uint8_t port_f = 0x5E;
inline constexpr std::uint8_t port_c = 0x5F;
}  // namespace reg

// Trace option bits of trace_flags.
namespace trace_bit {
inline constexpr std::uint16_t on = 0x0001;
inline constexpr std::uint16_t ram_dump = 0x0002;
inline constexpr std::uint16_t all_addresses = 0x0004;
inline constexpr std::uint16_t label_table = 0x0008;
}  // namespace trace_bit

// Gives `state` its zeroed 64 KiB memory; false when the allocation fails.
bool allocate_memory(MachineState& state);

// A copy of `state`, memory included (null memory stays null).
MachineState copy_state(const MachineState& state);

// A 16-bit value from its two bytes. The instruction stream, CASE tables and
// service commands carry addresses high byte first.
constexpr std::uint16_t word_of(std::uint8_t high, std::uint8_t low) {
    return static_cast<std::uint16_t>(high << 8 | low);
}
// The word at `address` of the 65,536 bytes at `memory`, high byte first;
// the low byte comes from 0x0000 when `address` is 0xFFFF.
constexpr std::uint16_t word_at(const std::uint8_t* memory, std::uint16_t address) {
    return word_of(memory[address], memory[static_cast<std::uint16_t>(address + 1)]);
}

// 16-bit pair in internal RAM, low byte at `index`; the high byte wraps to 0x00 after 0xFF.
inline std::uint16_t pair(const MachineState& s, std::uint8_t index) {
    return static_cast<std::uint16_t>(s.iram[index] | s.iram[static_cast<std::uint8_t>(index + 1)]
                                                          << 8);
}

}  // namespace tabrun
#pragma GCC visibility pop
