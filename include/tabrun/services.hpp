// The host service channel's codes and status bytes, and what a machine's
// services may do beyond the defaults (Machine::service_options()).
#pragma once

#include <cstdint>
#include <functional>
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

// What the services may do beyond the defaults.
struct ServiceOptions {
    bool read_only = false;  // services 3 and 4 answer 02 and write nothing
    // When set, called for each file that a service names (services 1, 2, 3,
    // 4 and 6), with the service code, the name and the status it answers.
    std::function<void(std::uint8_t service, const std::string& name, std::uint8_t status)>
        log_file;
};

}  // namespace tabrun
#pragma GCC visibility pop
