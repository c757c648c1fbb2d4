// Hooks: callables that a run calls before an instruction in an address
// range, for each byte of a range that an instruction reads or writes, and
// at the port instructions. Each returns whether the run goes on; one that says no
// stops it with StopReason::hook. Hooks run in loop variants of their own,
// so a run without them pays nothing.
//
//   tabrun::Hooks& hooks = machine.hooks();
//   hooks.on_write(tabrun::Space::memory, 0x3000, 16, [](const tabrun::MemoryWrite& w) {
//       std::printf("%04x wrote %02x at %04x (was %02x)\n", w.pc, w.value, w.address, w.old_value);
//       return true;
//   });
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "tabrun/machine_state.hpp"
#include "tabrun/run.hpp"

// The library's interface: what a shared libtabrun exports.
#pragma GCC visibility push(default)

namespace tabrun {

enum class Space : std::uint8_t { memory, iram };

// A byte that an instruction wrote, whether or not its value changed: `pc`
// is the instruction's address.
struct MemoryWrite {
    std::uint16_t pc = 0;
    Space space = Space::memory;
    std::uint16_t address = 0;
    std::uint8_t value = 0;
    std::uint8_t old_value = 0;
};

// A byte that an instruction read, and its value.
struct MemoryRead {
    std::uint16_t pc = 0;
    Space space = Space::memory;
    std::uint16_t address = 0;
    std::uint8_t value = 0;
};

// INA, OUTA, INB, OUTB or OUTC at `pc`, and the byte it moved: the byte INA
// or INB read into A, the port byte that OUTA, OUTB or OUTC sent.
struct PortAccess {
    std::uint16_t pc = 0;
    std::uint8_t opcode = 0;
    std::uint8_t value = 0;
};

class Hooks {
  public:
    using Exec = std::function<bool(std::uint16_t pc)>;
    using Write = std::function<bool(const MemoryWrite&)>;
    using Read = std::function<bool(const MemoryRead&)>;
    using Port = std::function<bool(const PortAccess&)>;

    Hooks();
    ~Hooks();
    Hooks(const Hooks&) = delete;
    Hooks& operator=(const Hooks&) = delete;

    // Before each instruction at start .. start + length - 1 (cut at 0xFFFF).
    int on_exec(std::uint16_t start, std::uint32_t length, Exec hook);
    // For each byte of the range (cut at the end of its memory) that an
    // instruction writes, the same value included; and for each byte that a
    // host service loads into memory at OUTB and changes.
    int on_write(Space space, std::uint16_t start, std::uint32_t length, Write hook);
    // For each byte of the range that an instruction reads as data (not
    // the opcodes and operands it is made of), with the value it found there
    // when it began.
    int on_read(Space space, std::uint16_t start, std::uint32_t length, Read hook);
    // At each port instruction.
    int on_port(Port hook);
    // Removes the hook that an on_ call numbered `id`; false when none has it.
    bool remove(int id);
    bool empty() const;

    // For the loop: what a run of `state` with `watches` checks, for the
    // loop variant with `features`. See cpu/hook_run.hpp.
    // Not part of the library's interface: hidden in a shared libtabrun.
    struct [[gnu::visibility("hidden")]] Run;
    Run& start(MachineState& state, const std::vector<Watch>& watches, unsigned features);
    // For the loop: takes these hooks for a run, false when a run has them
    // already (one that called a hook, or another thread's); release()
    // gives them back.
    bool claim() noexcept { return !running_.exchange(true); }
    void release() noexcept { running_.store(false); }

  private:
    struct Entry;
    friend struct Run;
    int add(Entry entry);

    // Each entry on its own, so that a hook that adds hooks while it runs
    // moves none; removed ones go when the run's maps are made again.
    std::vector<std::unique_ptr<Entry>> entries_;
    int next_id_ = 1;
    bool changed_ = false;  // hooks added or removed since the run's maps were made
    std::optional<std::uint16_t> stopped_at_;  // where an exec hook stopped the last run
    std::unique_ptr<Run> run_;
    std::atomic<bool> running_{false};  // claimed by a run
};

}  // namespace tabrun
#pragma GCC visibility pop
