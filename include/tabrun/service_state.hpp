// What the host service channel holds between two OUTB or INB, as a plain
// record that snapshots copy: the command being framed, the answer queue and
// the generator behind service 7.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tabrun {

inline constexpr std::size_t response_capacity = 4096;
inline constexpr std::size_t command_capacity = 256;
using CommandBuffer = std::uint8_t[command_capacity];

// pending_count values besides the number of argument bytes still expected.
namespace framing {
inline constexpr std::uint8_t idle = 0x00;            // the next byte is a service code
inline constexpr std::uint8_t awaiting_count = 0xFF;  // the next byte is the count
}  // namespace framing

// What the host service channel holds between two OUTB or INB: the command
// being framed, the answer queue and the generator behind service 7.
// Neither buffer is ever cleared: running a command only moves the positions
// back to the start, so bytes of earlier commands and answers stay behind
// until they are overwritten.
struct ServiceChannelState {
    std::uint8_t response_buffer[response_capacity] = {};
    std::size_t response_write = 0;  // where the next answer byte goes
    std::size_t response_read = 0;   // the byte the next INB reads
    CommandBuffer command_buffer = {};
    std::size_t command_pos = 0;  // where the next command byte goes
    std::uint8_t pending_count = framing::idle;
    std::uint32_t random_seed = 1;

    bool operator==(const ServiceChannelState&) const = default;
};

}  // namespace tabrun
