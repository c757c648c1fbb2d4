// The whole emulated processor: registers, flags, the 64 KiB external memory
// and the 256-byte internal RAM that holds the register file and the stack.
#pragma once

#include <cstdint>
#include <memory>

namespace tabrun {

inline constexpr std::uint32_t memory_size = 0x10000;
inline constexpr std::uint32_t iram_size = 0x100;

struct MachineState {
    std::uint16_t pc = 0;           // next instruction; past the current one while a handler runs
    std::uint16_t dp = 0;           // data pointer
    std::uint16_t trace_flags = 0;  // set from the command line only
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

// Prints the byte-order message and exits with status 1 unless the host is
// little-endian.
void check_host_byte_order();

// Gives `state` its zeroed 64 KiB memory; prints "memory error" and exits
// with status 1 when the allocation fails.
void allocate_memory(MachineState& state);

// --- accessors shared by the handlers -----------------------------------------------------

inline std::uint8_t& mem(MachineState& s, std::uint16_t address) { return s.memory[address]; }

// 16-bit pair in internal RAM, low byte at `index`; the high byte wraps to 0x00 after 0xFF.
inline std::uint16_t pair(const MachineState& s, std::uint8_t index) {
    return static_cast<std::uint16_t>(s.iram[index] | s.iram[static_cast<std::uint8_t>(index + 1)]
                                                          << 8);
}
inline void set_pair(MachineState& s, std::uint8_t index, std::uint16_t value) {
    s.iram[index] = static_cast<std::uint8_t>(value);
    s.iram[static_cast<std::uint8_t>(index + 1)] = static_cast<std::uint8_t>(value >> 8);
}

// Operand bytes, found behind the opcode once the loop has advanced pc.
inline std::uint8_t operand(const MachineState& s) {
    return s.memory[static_cast<std::uint16_t>(s.pc - 1)];
}
inline std::uint8_t operand_at(const MachineState& s, int back) {
    return s.memory[static_cast<std::uint16_t>(s.pc - back)];
}
// The 16-bit address of a length-3 instruction, high byte next to the opcode.
inline std::uint16_t address_operand(const MachineState& s) {
    return static_cast<std::uint16_t>(operand_at(s, 2) << 8 | operand_at(s, 1));
}

inline std::uint8_t& iram_at_p(MachineState& s) { return s.iram[s.p]; }
inline std::uint8_t& mem_at_dp(MachineState& s) { return s.memory[s.dp]; }

}  // namespace tabrun
