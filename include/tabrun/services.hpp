// The host service channel's codes and status bytes, what a machine's
// services may do beyond the defaults (Machine::service_options()), and
// what the channel holds between two OUTB or INB, as a plain record that
// snapshots copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

// The library's interface: what a shared libtabrun exports.
#pragma GCC visibility push(default)

namespace tabrun {

// Service codes, the byte at offset 0 of a command.
namespace service {
inline constexpr std::uint8_t nothing = 0;
inline constexpr std::uint8_t load_core = 1;
inline constexpr std::uint8_t load_hex = 2;
inline constexpr std::uint8_t save_binary = 3;
inline constexpr std::uint8_t save_hex = 4;
inline constexpr std::uint8_t not_available = 5;
inline constexpr std::uint8_t file_size = 6;
inline constexpr std::uint8_t random_byte = 7;
}  // namespace service

// Status bytes, the last byte of every answer (service 7 answers its byte instead).
namespace status {
inline constexpr std::uint8_t not_available = 0x00;
inline constexpr std::uint8_t done = 0x01;
inline constexpr std::uint8_t failed = 0x02;  // no such file, unreadable, not written, unknown code
}  // namespace status

// One service command as the channel framed it, once it has run: what a
// log of the channel shows. The spans point into the channel's buffers and
// last only for the call.
struct ServiceCommand {
    std::uint8_t code = 0;
    // The count as framed: one byte, or more when the program sent 0xFF (no
    // count) before it.
    std::span<const std::uint8_t> count;
    std::span<const std::uint8_t> arguments;  // the `count` bytes after it
    // The file name the service read at its fixed offset, for the services
    // that take one (1, 2, 3, 4 and 6).
    std::optional<std::string> name;
    // Whether the count ended the command before the NUL of its name: the
    // name then runs on into what earlier commands left in the buffer, and
    // the bytes the program sends after it start a new command.
    bool name_past_count = false;
    std::span<const std::uint8_t> answer;  // the answer bytes queued, the status byte last
};

// What the services may do beyond the defaults.
struct ServiceOptions {
    bool read_only = false;  // services 3 and 4 answer 02 and write nothing
    // When set, called for each service command the channel frames and runs,
    // after it ran (not again when a recording replays it).
    std::function<void(const ServiceCommand& command)> log_command;
    // When set, called for each file that a hex source load includes (loads
    // of the machine and of services alike), with its name and whether it
    // was read.
    std::function<void(const std::string& name, bool read)> log_include;
};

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
#pragma GCC visibility pop
