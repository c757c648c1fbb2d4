// A whole machine: the processor's state and everything a run needs around
// it, owned by one object. Any number of machines can live side by side.
//
//   tabrun::Machine m;                            // stdout, stdin, files in the current directory
//   m.load_hex_source("prog.hex");                // results, never an exit
//   tabrun::Stop s = m.run({.max_steps = 1'000'000, .breakpoints = {0x2010}});
//   s.reason; s.status; s.pc; m.state().iram[tabrun::reg::A];
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tabrun/files.hpp"
#include "tabrun/hooks.hpp"
#include "tabrun/label_index.hpp"
#include "tabrun/loaders.hpp"
#include "tabrun/machine_state.hpp"
#include "tabrun/output.hpp"
#include "tabrun/processor.hpp"
#include "tabrun/run.hpp"
#include "tabrun/services.hpp"
#include "tabrun/snapshot.hpp"

// The library's interface: what a shared libtabrun exports.
#pragma GCC visibility push(default)

namespace tabrun {

struct ServiceChannel;
struct AssemblyResult;

class Machine : private Host {
  public:
    // A zeroed machine on standard output and standard input; the files that
    // loads and services name are found from the current directory. Throws
    // std::bad_alloc when its memory cannot be had.
    Machine();
    // The same on any output sink and input source, which must outlive it.
    Machine(Output& output, Input& input);
    ~Machine() override;
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    MachineState& state() { return state_; }
    const MachineState& state() const { return state_; }
    Output& output() { return *output_; }

    // Runs from state().pc until the program ends or a limit is reached.
    // A run whose output (or trace output) has gone for good, a pipe whose
    // reader has left, stops with output_lost, status 1: at once at OUTA,
    // within the interrupt bound when only the trace writes.
    // Runs do not nest and do not race: a run, step, run_until or call made
    // while the machine runs (from one of its hooks, or from another thread)
    // returns busy_stop() at once and changes nothing.
    Stop run(const RunLimits& limits = {});
    // One instruction.
    Stop step();
    // Runs until pc reaches `address` (that instruction not run), or another
    // limit of `limits` or the program's end comes first: a breakpoint stop
    // at `address` is the one looked for. The label form throws
    // std::invalid_argument for a name no load has defined.
    Stop run_until(std::uint16_t address, RunLimits limits = {});
    Stop run_until(std::string_view label, RunLimits limits = {});
    // Calls the routine at `target` as CALL would, with the registers as they
    // are: pushes a return address that no loaded byte holds and runs until
    // the routine returns there. Then the Stop's reason is `returned`, its
    // steps the instructions of the routine with its RET, and pc is back
    // where it was. Any other stop (a limit, a breakpoint, power-off) is
    // given as the run made it, the return address left on the stack.
    Stop call(std::uint16_t target, RunLimits limits = {});
    Stop call(std::string_view label, RunLimits limits = {});

    // The whole machine as a value, and back: the processor, memory, the
    // service channel (its half-framed command, answer queue and random
    // generator), the labels, the loaded bytes and the count of console
    // bytes read. The streams, the file access and the service options are
    // not part of it. Console bytes once read are not read again after a
    // restore; a Recorder's replay serves them from its log.
    Snapshot snapshot() const;
    void restore(const Snapshot& snapshot);
    // A snapshot file through the file access: the message of what went
    // wrong, or empty. A file refused leaves the machine as it was.
    std::string save_state(const std::string& path) const;
    std::string load_state(const std::string& path);
    // Console bytes INA has read since the machine was made (or as restored).
    std::uint64_t console_reads() const { return console_reads_; }
    // Asks a running machine to stop with StopReason::interrupted. Safe from
    // a signal handler or another thread; a run that is not interruptible
    // ignores it, and a request made between runs stops the next one at once.
    void interrupt() noexcept { interrupt_.store(true); }
    // Back to the machine as it was made: registers, flags, memory and
    // internal RAM zeroed, no labels, no bytes loaded, the service channel
    // idle. The streams, the trace output, the file access and the service
    // options stay. A debugger's "run" reloads the program on it.
    void reset();

    // The loaders on this machine, with the messages of tabrun when verbose.
    // With `named`, the file `path` is found through it rather than through
    // the machine's file access, which still finds what a hex source
    // includes: the names a user typed stay the user's, while the files
    // that a program names are confined.
    LoadResult load_core_image(std::uint16_t address, const std::string& path, bool verbose = true,
                               const FileAccess* named = nullptr);
    LoadResult load_hex_source(const std::string& path, bool verbose = true,
                               const FileAccess* named = nullptr);
    // Loads what the assembler made as the hex source that tabasm writes for
    // it loads: the bytes of its sections, its global labels, and pc at its
    // execution address; its debug information joins source_lines(). A
    // result with errors loads nothing.
    LoadResult load_assembly(const AssemblyResult& result);
    bool save_binary_image(std::uint16_t start, std::uint16_t length, const std::string& path);
    bool save_hex_dump(std::uint16_t start, std::uint16_t length, const std::string& path);

    // Every label of every hex source load so far, in order of definition.
    const std::vector<SymbolEntry>& labels() const { return labels_; }
    // The value of the label `name`; of a name defined more than once, the
    // first definition, as a load's own references mean it.
    std::optional<std::uint16_t> label(std::string_view name) const;
    // `address` as a symbol: "name" or "name+3" for the nearest label at
    // most 0xFF below it, else four hex digits.
    std::string symbol(std::uint16_t address) const;
    // The labels by name and address, kept up to date with the loads.
    const LabelIndex& label_index() const;
    // The source lines of every hex source load and assembly loaded so far:
    // which line of which file stored which bytes, and the labels, in the
    // form of tabasm's debug information; what coverage and the source views
    // read.
    const DebugInfo& source_lines() const { return source_lines_; }
    // The bytes of memory that loads have stored.
    const MemoryMap& loaded() const { return *loaded_; }

    // Where the trace goes; null puts it back on the machine's output. The
    // output must outlive the machine, or be replaced before it goes.
    void set_trace_output(Output* output);
    // Whether the output or the trace output has gone for good.
    bool output_gone() const;

    // The hooks that every run of this machine calls (a run whose limits
    // give hooks of their own calls those instead).
    Hooks& hooks() { return hooks_; }

    // Where files are found, and what the host services may do.
    void set_file_access(const FileAccess& files) { files_ = files; }
    const FileAccess& file_access() const { return files_; }
    ServiceOptions& service_options();

  private:
    friend class Recorder;

    // A machine on streams of its own.
    Machine(std::unique_ptr<Output> output, std::unique_ptr<Input> input);

    int console_read() override;
    void console_write(std::uint8_t byte) override;
    bool console_gone() override;
    bool service_send(MachineState& state, std::uint8_t byte) override;
    std::uint8_t service_receive() override;
    Output& trace_output() override;

    LoadContext load_context(MachineState& state);
    std::uint16_t address_of(std::string_view label) const;
    // A run's hold on the machine, from its start to its Stop; false when
    // another run holds it.
    class RunClaim {
      public:
        explicit RunClaim(Machine& m) : machine_(m), held_(!m.running_.exchange(true)) {}
        ~RunClaim() {
            if (held_) machine_.running_.store(false);
        }
        RunClaim(const RunClaim&) = delete;
        RunClaim& operator=(const RunClaim&) = delete;
        explicit operator bool() const { return held_; }

      private:
        Machine& machine_;
        bool held_;
    };
    // The run of run(), once claimed.
    Stop run_claimed(const RunLimits& limits);
    // `run` with a breakpoint at `address` added to `limits`.
    template <class Run>
    Stop stop_at(std::uint16_t address, RunLimits& limits, const Run& run);
    // The run itself, without a recorder.
    Stop run_unrecorded(const RunLimits& limits);
    // The console and the services as they are when nothing is recorded.
    int read_console();
    bool send_service_byte(MachineState& state, std::uint8_t byte, bool log = true);
    // Where the machine prints: its output, or a recorder's while it records.
    Output& out() { return sink_ != nullptr ? *sink_ : *output_; }

    std::unique_ptr<Output> own_output_;
    std::unique_ptr<Input> own_input_;
    Output* output_;
    Input* input_;
    Output* trace_output_ = nullptr;
    Breakpoints stop_at_;  // lent to the runs of stop_at()
    MachineState state_;
    std::unique_ptr<ServiceChannel> services_;
    FileAccess files_;
    std::vector<SymbolEntry> labels_;
    DebugInfo source_lines_;
    Hooks hooks_;
    std::unique_ptr<MemoryMap> loaded_;
    // Built again when a load has added labels since.
    mutable LabelIndex label_index_;
    mutable std::size_t indexed_labels_ = 0;
    std::optional<Stop> service_stop_;  // the fatal error of a service load
    std::atomic<bool> interrupt_{false};
    std::atomic<bool> running_{false};  // a run holds the machine
    std::uint64_t console_reads_ = 0;
    Recorder* recording_ = nullptr;  // the recorder of the run under way
    Output* sink_ = nullptr;         // that recorder's output while it runs
};

}  // namespace tabrun
#pragma GCC visibility pop
