// Recording a machine's run, so that any earlier instruction can be reached
// again: snapshots at intervals, and a log of everything that came from
// outside (the console bytes INA read, the results of the services that
// touch files) and of everything the run printed. Going back restores the
// nearest snapshot and executes forward from it, with the inputs taken from
// the log and the outputs checked against it: nothing is read, printed or
// written a second time.
//
//   tabrun::Recorder rec(m);                      // history starts here
//   m.run({.recorder = &rec});                    // recorded
//   rec.seek(rec.position() - 1);                 // one instruction back
//   m.run({.max_steps = 1, .recorder = &rec});    // forward again, from the log
//
// A run that starts in the past replays the recorded future; once it passes
// the end of the history it goes on live, recording again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tabrun/run.hpp"
#include "tabrun/snapshot.hpp"

// The library's interface: what a shared libtabrun exports.
#pragma GCC visibility push(default)

namespace tabrun {

class Machine;

struct RecorderOptions {
    // Instructions between two snapshots: going back one instruction costs
    // at most the re-execution of this many.
    std::uint64_t interval = 1'000'000;
    // The bound on what the history keeps, snapshots and logs together; the
    // oldest history is dropped first.
    std::size_t memory_limit = std::size_t{256} << 20;
};

class Recorder {
  public:
    // Starts the history of `machine` at its present state, as instruction 0.
    // The machine must outlive the recorder.
    explicit Recorder(Machine& machine, const RecorderOptions& options = {});
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // Where the machine stands: instructions executed since the history began.
    std::uint64_t position() const { return position_; }
    // The oldest instruction that can still be reached.
    std::uint64_t first() const;
    // The end of the history, where live execution goes on.
    std::uint64_t end() const { return end_; }
    bool in_past() const { return position_ < end_; }
    // The bytes the history holds.
    std::size_t memory_used() const { return memory_used_; }
    const RecorderOptions& options() const { return options_; }
    // Whether a replayed run printed anything other than the log holds, or
    // asked for an input the log does not have: a fault, never expected.
    bool diverged() const { return diverged_; }

    // Puts the machine at instruction `step` of the history; false (and
    // nothing changed) when it lies outside first() .. end(), or while the
    // machine runs (see Machine::run).
    bool seek(std::uint64_t step);

    // Whether a stop of a search counts; the machine stands at it.
    using Accept = std::function<bool(const Stop& stop)>;
    // Searches back from the present position for the most recent stop that
    // a forward run with these breakpoints and watches would make (a
    // breakpoint reached, a watched range changed by the instruction before),
    // for which `accept` holds, and puts the machine there. Gives that stop,
    // as the forward run would give it, with `steps` the instructions gone
    // back; nothing when there is none, and then the machine stands at
    // first(). The interrupt request of the machine ends the search with
    // StopReason::interrupted where it stands (at the position it began);
    // while the machine runs, it gives busy_stop() and does nothing.
    std::optional<Stop> reverse(const RunLimits& limits, const Accept& accept = {});

    // Tells the recorder that the machine was changed from outside (a
    // register set, a file loaded): the recorded future past the present
    // position cannot happen any more and is forgotten, and the history
    // keeps the changed state from here on. Recording goes on from here.
    void machine_changed();

  private:
    friend class Machine;

    // A snapshot of the history, and the positions of the logs at it.
    struct Keyframe {
        std::uint64_t step = 0;
        Snapshot snapshot;
        std::size_t own_bytes = 0;  // pages not shared with the keyframe before
        std::uint64_t output_at = 0;
        std::uint64_t service_at = 0;
    };
    // What a service that touches files did, so that a replay does it again
    // without touching them: the memory it changed, where pc went, the labels
    // and loaded bytes it added, its answer, and the fatal error it stopped with.
    struct ServiceRecord {
        std::vector<std::pair<std::uint16_t, std::string>> writes;
        std::uint16_t pc = 0;
        std::size_t labels_before = 0;
        std::vector<SymbolEntry> labels;
        std::optional<MemoryMap> loaded;
        std::string answer;
        std::optional<std::string> fatal;
        std::size_t bytes() const;
    };

    // The run of Machine::run with this recorder: replay while in the past,
    // live and recorded past the end of the history.
    Stop run(const RunLimits& limits);
    Stop run_slice(RunLimits& limits, std::uint64_t max_steps, bool replay);
    // seek() once the machine is claimed.
    bool go_to(std::uint64_t step);
    void take_keyframe();
    void restore_keyframe(const Keyframe& keyframe);
    const Keyframe& keyframe_before(std::uint64_t step) const;
    void drop_oldest();
    void account(std::size_t bytes);

    // The machine's host calls while it records or replays.
    int console_read();
    bool service_send(MachineState& state, std::uint8_t byte);

    Machine& machine_;
    RecorderOptions options_;
    std::deque<Keyframe> keyframes_;
    // The logs, each with the absolute index of its first entry.
    std::vector<std::int16_t> console_log_;  // -1 for the end of input
    std::uint64_t console_base_ = 0;
    std::string output_log_;
    std::uint64_t output_base_ = 0;
    std::deque<ServiceRecord> services_;
    std::uint64_t service_base_ = 0;
    // The cursors of a replay, absolute.
    std::uint64_t output_cursor_ = 0;
    std::uint64_t service_cursor_ = 0;

    std::uint64_t position_ = 0;
    std::uint64_t end_ = 0;
    std::size_t memory_used_ = 0;
    bool replaying_ = false;
    bool diverged_ = false;
    std::vector<std::uint8_t> memory_before_;  // a service's memory, to see what it changed

    class LogOutput;
    class CheckOutput;
    std::unique_ptr<LogOutput> log_output_;
    std::unique_ptr<CheckOutput> check_output_;
};

}  // namespace tabrun
#pragma GCC visibility pop
