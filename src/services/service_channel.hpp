// The host service channel: the emulated program sends a command one byte at
// a time with OUTB (service code, count, that many argument bytes) and reads
// the answer with INB, the status byte last. The OUTB that completes a
// command runs it at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "tabrun/loaders.hpp"
#include "tabrun/machine_state.hpp"
#include "tabrun/run.hpp"

namespace tabrun {

inline constexpr std::size_t response_capacity = 4096;
inline constexpr std::size_t command_capacity = 256;

// pending_count values besides the number of argument bytes still expected.
namespace framing {
inline constexpr std::uint8_t idle = 0x00;            // the next byte is a service code
inline constexpr std::uint8_t awaiting_count = 0xFF;  // the next byte is the count
}  // namespace framing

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

using CommandBuffer = std::uint8_t[command_capacity];

// What the services may do beyond the defaults.
struct ServiceOptions {
    bool read_only = false;  // services 3 and 4 answer 02 and write nothing
    // When set, called for each file that a service names (services 1, 2, 3,
    // 4 and 6), with the service code, the name and the status it answers.
    std::function<void(std::uint8_t service, const std::string& name, std::uint8_t status)>
        log_file;
    // When set, called for each file that a hex source load includes (loads
    // of the machine and of services alike), with its name and whether it
    // was read.
    IncludeLog log_include;
};

// Neither buffer is ever cleared: running a command only moves the positions
// back to the start, so bytes of earlier commands and answers stay behind
// until they are overwritten.
struct ServiceChannel {
    std::uint8_t response_buffer[response_capacity] = {};
    std::size_t response_write = 0;  // where the next answer byte goes
    std::size_t response_read = 0;   // the byte the next INB reads
    CommandBuffer command_buffer = {};
    std::size_t command_pos = 0;  // where the next command byte goes
    std::uint8_t pending_count = framing::idle;

    // OUTB: takes `byte` as the next byte of the command and runs the command
    // when this byte completes it. A count of 0xFF is no count: the byte after
    // it is. Bytes past the end of command_buffer are not stored, but the
    // framing still counts them.
    // A fatal error of a load (an allocation failure) is given back; the run
    // stops with it.
    std::optional<Stop> send(LoadContext& context, std::uint8_t byte);

    // INB: the next byte of the answer queue. Past the end of the queue it
    // gives 0x00 and the read position stays at the end.
    std::uint8_t receive();

    // Performs the service that `command` names and returns its status byte;
    // answer bytes of its own are queued before it with push_response.
    std::uint8_t dispatch_service(LoadContext& context, const CommandBuffer& command);
    // The service itself, without the log.
    std::uint8_t perform_service(LoadContext& context, const CommandBuffer& command);

    void push_response(std::uint8_t byte);
    void reset_responses();

    // The next number, 0 to 32767, of the generator behind service 7: the seed
    // starts at 1 and each call sets it to seed * 214013 + 2531011 (mod 2^32),
    // giving bits 16 to 30 of the new seed.
    std::uint16_t random_value();

    ServiceOptions options;
    std::uint32_t random_seed = 1;
    std::optional<Stop> fatal;  // set by a service whose load met a fatal error
};

}  // namespace tabrun
