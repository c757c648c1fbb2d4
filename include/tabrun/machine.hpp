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
#include <string>
#include <vector>

#include "tabrun/files.hpp"
#include "tabrun/loaders.hpp"
#include "tabrun/machine_state.hpp"
#include "tabrun/output.hpp"
#include "tabrun/processor.hpp"
#include "tabrun/run.hpp"

namespace tabrun {

struct ServiceChannel;
struct ServiceOptions;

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
    // reader has left, stops with fatal_error, status 1 and no message: at
    // once at OUTA, within the interrupt bound when only the trace writes.
    Stop run(const RunLimits& limits = {});
    // One instruction.
    Stop step();
    // Asks a running machine to stop with StopReason::interrupted. Safe from
    // a signal handler or another thread; a run that is not interruptible
    // ignores it, and a request made between runs stops the next one at once.
    void interrupt() noexcept { interrupt_.store(true); }

    // The loaders on this machine, with the messages of tabrun when verbose.
    // With `named`, the file `path` is found through it rather than through
    // the machine's file access, which still finds what a hex source
    // includes: the names a user typed stay the user's, while the files
    // that a program names are confined.
    LoadResult load_core_image(std::uint16_t address, const std::string& path, bool verbose = true,
                               const FileAccess* named = nullptr);
    LoadResult load_hex_source(const std::string& path, bool verbose = true,
                               const FileAccess* named = nullptr);
    bool save_binary_image(std::uint16_t start, std::uint16_t length, const std::string& path);
    bool save_hex_dump(std::uint16_t start, std::uint16_t length, const std::string& path);

    // Every label of every hex source load so far, in order of definition.
    const std::vector<SymbolEntry>& labels() const { return labels_; }
    // The bytes of memory that loads have stored.
    const MemoryMap& loaded() const { return *loaded_; }

    // Where the trace goes; null puts it back on the machine's output. The
    // output must outlive the machine, or be replaced before it goes.
    void set_trace_output(Output* output);
    // Whether the output or the trace output has gone for good.
    bool output_gone() const;

    // Where files are found, and what the host services may do.
    void set_file_access(const FileAccess& files) { files_ = files; }
    const FileAccess& file_access() const { return files_; }
    ServiceOptions& service_options();

  private:
    // A machine on streams of its own.
    Machine(std::unique_ptr<Output> output, std::unique_ptr<Input> input);

    int console_read() override;
    void console_write(std::uint8_t byte) override;
    bool console_gone() override;
    bool service_send(MachineState& state, std::uint8_t byte) override;
    std::uint8_t service_receive() override;
    Output& trace_output() override;

    LoadContext load_context(MachineState& state);

    std::unique_ptr<Output> own_output_;
    std::unique_ptr<Input> own_input_;
    Output* output_;
    Input* input_;
    Output* trace_output_ = nullptr;
    MachineState state_;
    std::unique_ptr<ServiceChannel> services_;
    FileAccess files_;
    std::vector<SymbolEntry> labels_;
    std::unique_ptr<MemoryMap> loaded_;
    std::optional<Stop> service_stop_;  // the fatal error of a service load
    std::atomic<bool> interrupt_{false};
};

}  // namespace tabrun
