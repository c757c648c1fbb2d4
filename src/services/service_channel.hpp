// The host service channel: the emulated program sends a command one byte at
// a time with OUTB (service code, count, that many argument bytes) and reads
// the answer with INB, the status byte last. The OUTB that completes a
// command runs it at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "tabrun/loaders.hpp"
#include "tabrun/machine_state.hpp"
#include "tabrun/run.hpp"
#include "tabrun/services.hpp"

namespace tabrun {

// The channel's state lives in ServiceChannelState, which snapshots copy.
struct ServiceChannel : ServiceChannelState {
    // OUTB: takes `byte` as the next byte of the command and runs the command
    // when this byte completes it. A count of 0xFF is no count: the byte after
    // it is. Bytes past the end of command_buffer are not stored, but the
    // framing still counts them.
    // A fatal error of a load (an allocation failure) is given back; the run
    // stops with it.
    // With `log`, the command is logged once it has run (when the options
    // ask for it).
    std::optional<Stop> send(LoadContext& context, std::uint8_t byte, bool log = true);
    // The framing of send alone: stores `byte` and says whether it completes
    // a command, which the caller is then to run (or to answer from a record).
    bool frame(std::uint8_t byte);
    // Whether `byte` would complete the command being framed.
    bool completes(std::uint8_t byte) const;

    // INB: the next byte of the answer queue. Past the end of the queue it
    // gives 0x00 and the read position stays at the end.
    std::uint8_t receive();

    // Performs the service that `command` names and returns its status byte;
    // answer bytes of its own are queued before it with push_response.
    std::uint8_t dispatch_service(LoadContext& context, const CommandBuffer& command);
    // Calls the log of the options with the command just run.
    void log_command() const;

    void push_response(std::uint8_t byte);
    void reset_responses();

    // The next number, 0 to 32767, of the generator behind service 7: the seed
    // starts at 1 and each call sets it to seed * 214013 + 2531011 (mod 2^32),
    // giving bits 16 to 30 of the new seed.
    std::uint16_t random_value();

    ServiceOptions options;
    // How many bytes of the last command that frame() completed are in
    // command_buffer (all of them, unless a run of 0xFF counts overflowed it).
    std::size_t framed_length = 0;
    std::optional<Stop> fatal;  // set by a service whose load met a fatal error
};

}  // namespace tabrun
