// How a run is bounded and how it ends: the limits a caller gives a run, and
// the Stop it gets back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <memory>
#include <string>
#include <vector>

// The library's interface: what a shared libtabrun exports.
#pragma GCC visibility push(default)

namespace tabrun {

class Recorder;

// An access that tripped a watch: a byte read or written by the instruction
// at Stop::access_pc. A read's old_value is its value.
struct WatchHit {
    std::size_t watch = 0;  // the index in RunLimits::watches
    bool iram = false;
    bool write = false;
    std::uint16_t address = 0;
    std::uint8_t value = 0;
    std::uint8_t old_value = 0;
};

enum class StopReason : std::uint8_t {
    power_off,         // OUTC with bit 0x08 of port C
    undefined_opcode,  // one of the 25 undefined opcodes
    fatal_error,       // a fatal error of a loader (or the command line): see message
    step_limit,        // the run's max_steps were executed
    breakpoint,        // pc reached a breakpoint; that instruction has not run
    interrupted,       // interrupt() was called while the machine ran
    watch,             // an instruction made an access that a watch asks for; it has run
    output_lost,       // the output (or the trace output) has gone for good
    hook,              // a hook asked the run to stop
    returned,          // the routine of Machine::call returned to its caller
    // The run did not start: the machine (or the hooks it names) is running
    // already, a hook's caller or another thread's run. Nothing has changed.
    busy,
};

// The name of a reason in lower case, "power-off" or "step limit", say.
const char* stop_reason_name(StopReason reason);

struct Stop {
    StopReason reason = StopReason::step_limit;
    // The exit status tabrun ends with for this stop, stop_status(reason).
    int status = 0;
    std::uint16_t pc = 0;  // where execution goes on
    // The line tabrun prints for this stop: "PowerOff..exit", the unknown
    // opcode line, the loader's message; empty for the others.
    std::string message;
    std::uint64_t steps = 0;  // instructions executed by the run
    // With StopReason::watch, the index in RunLimits::watches of the first
    // range found changed.
    std::size_t watch = 0;
    // With StopReason::watch, the address of the instruction that made the
    // access.
    std::uint16_t access_pc = 0;
    // With StopReason::watch, every access of that instruction that tripped
    // a watch, in the order the instruction made them (reads before writes
    // of a byte); `watch` is the first of them.
    std::vector<WatchHit> watch_hits;

    // Whether the program itself has ended (power-off, undefined opcode,
    // fatal error, output lost).
    bool ended() const {
        return reason == StopReason::power_off || reason == StopReason::undefined_opcode ||
               reason == StopReason::fatal_error || reason == StopReason::output_lost;
    }
};

// The exit status tabrun ends with for a stop of `reason`: 0 at power-off,
// 1 for an undefined opcode, a fatal error or lost output; a stop that does
// not end the program gives 3 at the step limit, 130 when interrupted, 1 for
// a run refused as busy and 0 for the others (a breakpoint, a watch, a
// hook, a routine that returned).
int stop_status(StopReason reason);

// Every Stop is made here, its status derived from its reason.
Stop make_stop(StopReason reason, std::uint16_t pc = 0, std::uint64_t steps = 0,
               std::string message = {});

// The Stop of a run refused because the machine is running: StopReason::busy,
// with the message "the machine is running".
Stop busy_stop();

// A set of breakpoint addresses, any of the 65,536. The map behind it is
// allocated only once an address is set, and shared by copies until one
// of them changes.
class Breakpoints {
  public:
    Breakpoints() = default;
    Breakpoints(std::initializer_list<std::uint16_t> addresses);
    Breakpoints(const Breakpoints& other);
    Breakpoints& operator=(const Breakpoints& other);
    Breakpoints(Breakpoints&&) noexcept = default;
    Breakpoints& operator=(Breakpoints&&) noexcept = default;

    void set(std::uint16_t address);
    void clear(std::uint16_t address);
    bool contains(std::uint16_t address) const { return map_ && map_[address] != 0; }
    bool empty() const { return count_ == 0; }
    std::size_t size() const { return count_; }

    // One byte per address, non-zero where a breakpoint is set; null when empty.
    const std::uint8_t* map() const { return count_ == 0 ? nullptr : map_.get(); }

  private:
    void own();  // a map of its own, to change
    std::shared_ptr<std::uint8_t[]> map_;
    std::size_t count_ = 0;
};

inline constexpr std::uint64_t no_step_limit = std::numeric_limits<std::uint64_t>::max();

// What trips a watch: a write that changes a byte (gdb's watch), any write,
// the same value included, a read (rwatch), or either (awatch).
enum class WatchKind : std::uint8_t { change, write, read, access };

// A range of external memory or internal RAM that a run watches: the run
// stops after the instruction that makes an access of the watch's kind to a
// byte of it. Instructions report the bytes they read and write themselves;
// the bytes that a host service loads into memory count as writes of OUTB
// where they change.
struct Watch {
    bool iram = false;        // internal RAM instead of external memory
    std::uint16_t start = 0;  // a range is cut at the end of its memory
    std::uint16_t length = 1;
    WatchKind kind = WatchKind::change;
    bool operator==(const Watch&) const = default;
};

// Instructions executed per address, one counter for each of the 65,536.
using ProfileCounts = std::uint64_t[0x10000];

class Hooks;

struct RunLimits {
    std::uint64_t max_steps = no_step_limit;  // 1 is a single step; 0 returns at once
    Breakpoints breakpoints = {};
    // Whether interrupt() can stop this run. An unlimited run without
    // breakpoints that cannot be interrupted takes the fastest loop.
    bool interruptible = true;
    std::vector<Watch> watches = {};
    // When given, each instruction adds one to the counter of its address
    // before it runs.
    ProfileCounts* profile = nullptr;
    // When given, the run is recorded by it, or replayed from its history
    // while the machine stands in the past (see recorder.hpp). Only
    // Machine::run knows a recorder; the processor alone ignores it.
    Recorder* recorder = nullptr;
    // When given and not empty, the run calls these hooks; Machine::run
    // gives the machine's own (Machine::hooks()) when this is null.
    Hooks* hooks = nullptr;
};

}  // namespace tabrun
#pragma GCC visibility pop
