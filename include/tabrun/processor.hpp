// The processor and what it needs from the machine around it. The
// processor knows its host only through this interface: the console, the
// service ports and an output for the trace. A Machine implements it for
// tabrun and the tools; a test can give the processor a stub host.
#pragma once

#include <atomic>
#include <cstdint>

#include "tabrun/machine_state.hpp"
#include "tabrun/output.hpp"
#include "tabrun/run.hpp"

// The library's interface: what a shared libtabrun exports.
#pragma GCC visibility push(default)

namespace tabrun {

// What Host::console_read gives for a wait that was interrupted.
inline constexpr int console_interrupted = -2;

class Host {
  public:
    virtual ~Host() = default;

    // INA: the next console byte, or -1 at the end of input;
    // console_interrupted when the wait was interrupted, which takes no byte
    // and stops the run before the INA. Output printed so far should reach
    // the console before this waits.
    virtual int console_read() = 0;
    // OUTA: one console byte, written out at once.
    virtual void console_write(std::uint8_t byte) = 0;
    // Whether the console output has gone for good (a reader that has left
    // its pipe): the OUTA that finds it so ends the run with fatal_error.
    virtual bool console_gone() { return false; }
    // OUTB: the next byte of a host service command; the byte that completes
    // a command runs it, on `state` (a load may move pc). False when the
    // service met a fatal error: the run then stops with fatal_error.
    virtual bool service_send(MachineState& state, std::uint8_t byte) = 0;
    // INB: the next answer byte.
    virtual std::uint8_t service_receive() = 0;
    // Where trace lines go.
    virtual Output& trace_output() = 0;
};

// Runs instructions from state.pc until the program ends or a limit of
// `limits` is reached, and says why it stopped. The trace options of
// state.trace_flags apply. Setting `*interrupt` (from a signal handler or
// another thread) stops an interruptible run within a few thousand
// instructions with StopReason::interrupted; the flag is cleared then. A
// flag already set when the run begins stops it before its first
// instruction.
// The message of a fatal error is the host's to fill in. `hooks` serve a
// run whose limits name none: the caller's, which keep the maps of the
// run's watches from one run to the next.
Stop run_processor(MachineState& state, Host& host, const RunLimits& limits,
                   std::atomic<bool>* interrupt = nullptr, Hooks* hooks = nullptr);

// One instruction: a run with a limit of 1.
Stop step(MachineState& state, Host& host);

}  // namespace tabrun
#pragma GCC visibility pop
