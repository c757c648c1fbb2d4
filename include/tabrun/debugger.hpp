// The debugger over a Machine: breakpoints, watches and dprintfs, every
// motion forward and backward through a recording, frames, source lines and
// symbols, and values. It takes and returns values, never text: tabdbg's
// command line, its DAP server and the Python module are front ends that
// format what it gives back.
//
//   tabrun::Machine m;
//   m.load_hex_source("prog.hex");
//   tabrun::Debugger d(m);
//   d.start_recording();
//   d.add_breakpoint(*m.label("loop"));
//   tabrun::StopEvent e = *d.resume();          // to the breakpoint
//   e.cause == tabrun::StopCause::breakpoint;  e.points_hit[0].number == 1;
//   d.reverse_stepi();                         // one instruction back
//   d.evaluate("$a + 1");                      // a value on the one expression engine
//
// Every motion gives a Result<StopEvent>: the stop, or the one line that
// says why the motion could not start (the program has ended, nothing is
// recorded, there is no frame to finish). What a run prints besides (a
// dprintf's text, a condition that cannot be evaluated) goes to the
// handlers of DebuggerEvents, in the order it happens.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tabrun/debug_info.hpp"
#include "tabrun/disassembler.hpp"
#include "tabrun/expression.hpp"
#include "tabrun/machine.hpp"
#include "tabrun/recorder.hpp"
#include "tabrun/run.hpp"
#include "tabrun/snapshot.hpp"

// The library's interface: what a shared libtabrun exports.
#pragma GCC visibility push(default)

namespace tabrun {

// What a point is: a breakpoint (temporary or not), a dprintf, or a watch.
enum class PointKind : std::uint8_t { breakpoint, dprintf, watch };

// A breakpoint, a dprintf or a watch, with what gdb keeps for each.
struct Point {
    int number = 0;
    PointKind kind = PointKind::breakpoint;
    std::uint16_t address = 0;                // a breakpoint's or dprintf's
    Watch range;                              // a watch's
    std::optional<Expression::Register> reg;  // a watch on a register: its name
    std::uint64_t hits = 0;
    std::uint64_t ignore = 0;  // hits still to pass over
    bool enabled = true;
    bool temporary = false;  // deleted at its first stop
    std::shared_ptr<const Expression> condition;
    // Lines a front end runs at each stop of the point ("silent" first to
    // show nothing); the core keeps them and never reads them.
    std::vector<std::string> commands;
    std::string format;  // a dprintf's, printf's
    std::vector<std::shared_ptr<const Expression>> format_args;
    bool is_watch() const { return kind == PointKind::watch; }
};

// What a motion was asked to do; a stop is read in its light ("step done"
// means the step it asked for).
enum class Motion : std::uint8_t {
    stepi,
    nexti,
    step,
    next,
    finish,
    until,
    resume,  // continue
    run,     // the program loaded again, then continue
    start,   // the program loaded again, stopped at its first instruction
    reverse_stepi,
    reverse_step,
    reverse_next,
    reverse_finish,
    reverse_continue,
    go_to,    // goto: an instruction of the recording
    restart,  // to a checkpoint
};

// Why a motion stopped, as the core decides it.
enum class StopCause : std::uint8_t {
    done,           // the motion did what it was asked: the steps, the lines
    breakpoint,     // a point that counts (points_hit)
    watch,          // a watch that counts (watch_hits, points_hit)
    reached,        // until's place
    returned,       // finish: back in the caller
    called_from,    // reverse-finish: at the call of the routine
    started,        // start: at the program's first instruction
    limit,          // the motion's instruction budget ran out
    max_steps,      // the session's whole budget ran out: the program ends with status 3
    interrupted,    // interrupt()
    history_start,  // backwards, the start of the recording
    arrived,        // goto, restart: where it was asked to go
    ended,          // the program ended: power-off, an undefined opcode, a fatal error, output lost
    other,          // a stop of the machine's own (a hook, a return), named by stop.reason
    silent,         // a stop with nothing to say (a breakpoint of the motion's own)
    refused,        // the machine was running already (a run from a hook): message says so
};

// How a watched range was met by the instruction that tripped the watch.
enum class WatchAccess : std::uint8_t { read, written, changed };

// One watch that counts at a stop.
struct WatchReport {
    int number = 0;
    WatchKind kind = WatchKind::change;
    bool iram = false;
    std::uint16_t address = 0;  // the range's start
    std::uint16_t length = 1;
    std::optional<Expression::Register> reg;
    WatchAccess access = WatchAccess::read;
    std::uint16_t instruction = 0;  // the address of the instruction that made the access
    // The range's bytes before and after that instruction; for a read, the
    // value read is `old_bytes` (which equals `new_bytes`).
    std::vector<std::uint8_t> old_bytes;
    std::vector<std::uint8_t> new_bytes;
};

// One stop of a motion.
struct StopEvent {
    StopCause cause = StopCause::done;
    Motion motion = Motion::stepi;
    Stop stop;  // the machine's last stop, as its run gave it
    // The points that count here, as they were at the stop (a temporary
    // breakpoint is deleted by then), watches first, then a breakpoint at pc.
    std::vector<Point> points_hit;
    std::vector<WatchReport> watch_hits;
    // Where execution goes on, and the instruction count of the session there.
    std::uint16_t pc = 0;
    std::uint64_t position = 0;
    // For a limit, the instructions the motion was allowed; for goto and
    // restart, the instruction or checkpoint it went to.
    std::uint64_t count = 0;
    // The program's end: its status (3 for max_steps).
    bool ended = false;
    int status = 0;
    // A message of the program's end (a fatal error's text), or empty.
    std::string message;
    // After the program's end, the instruction that ended it (pc has gone
    // past it), when it is known: the OUTC that powered off.
    std::optional<std::uint16_t> last_instruction;
};

// A frame of the call chain: #0 is pc; each frame above is a return address
// on the stack, the address after a CALL or CAL.
struct Frame {
    int level = 0;
    std::uint16_t pc = 0;
    std::string symbol;  // "name" or "name+3", or four hex digits
    std::optional<std::uint32_t> file;
    std::uint32_t line = 0;  // with file
    // The return address of the frame: where the frame above goes on.
    std::optional<std::uint16_t> return_address;
    // The stack pointer at which the frame's return address lies.
    std::uint8_t stack = 0;
};

// A source line and its bytes.
struct SourceLine {
    std::uint32_t file = 0;
    std::string file_name;  // the name without its directory
    std::uint32_t line = 0;
    std::uint16_t address = 0;
    std::uint16_t size = 0;
};

// A checkpoint, as "info checkpoints" lists it.
struct CheckpointInfo {
    int number = 0;
    std::uint64_t position = 0;  // the session's instruction count when it was taken
    std::uint16_t pc = 0;
};

// The recording's figures.
struct RecordingInfo {
    bool recording = false;
    std::uint64_t first = 0;     // the oldest instruction that can be reached
    std::uint64_t end = 0;       // where live execution goes on
    std::uint64_t position = 0;  // where the machine stands
    bool in_past = false;
    std::size_t memory_used = 0;
    std::size_t memory_limit = 0;
    std::uint64_t interval = 0;
    std::uint64_t start = 0;  // the session's instruction count at instruction 0
};

// A symbol of the debug information or of the loads, by name.
struct SymbolInfo {
    std::string name;
    std::int64_t value = 0;
    SymbolKind kind = SymbolKind::code;
};

// What a run reports while it goes on.
struct DebuggerEvents {
    // A dprintf's text, each time it prints.
    std::function<void(const Point& point, const std::string& text)> dprintf;
    // A warning: a condition that cannot be evaluated, a dprintf's error.
    std::function<void(const std::string& text)> warning;
    // Called after each run of the machine; false ends the motion there (a
    // front end whose trace file failed).
    std::function<bool()> after_run;
};

class Debugger {
  public:
    // A debugger on `machine`, which must outlive it; `max_steps` bounds all
    // the instructions of the session together.
    explicit Debugger(Machine& machine, std::uint64_t max_steps = no_step_limit);
    ~Debugger();
    Debugger(const Debugger&) = delete;
    Debugger& operator=(const Debugger&) = delete;

    Machine& machine() { return machine_; }
    const Machine& machine() const { return machine_; }
    void set_events(DebuggerEvents events) { events_ = std::move(events); }

    // --- motions ------------------------------------------------------------------
    // N instructions (stepi), a call as one (nexti), N source lines into calls
    // (step) or over them (next); by instruction where pc has no line.
    Result<StopEvent> stepi(std::uint64_t n = 1);
    Result<StopEvent> nexti(std::uint64_t n = 1);
    Result<StopEvent> step(std::uint64_t n = 1);
    Result<StopEvent> next(std::uint64_t n = 1);
    // Until the routine pc is in returns to its caller.
    Result<StopEvent> finish();
    // Until pc reaches `address`.
    Result<StopEvent> until(std::uint16_t address);
    // Until a point counts, the limit or the end; with `ignore`, the point
    // stopped at passes over its next `ignore` hits first (continue N).
    Result<StopEvent> resume(std::uint64_t ignore = 0);
    // The program loaded again by the reload function, then continued, or
    // stopped at its first instruction.
    Result<StopEvent> run();
    Result<StopEvent> start();
    // The same backwards, through the recording.
    Result<StopEvent> reverse_stepi(std::uint64_t n = 1);
    Result<StopEvent> reverse_nexti(std::uint64_t n = 1);
    Result<StopEvent> reverse_step(std::uint64_t n = 1);
    Result<StopEvent> reverse_next(std::uint64_t n = 1);
    Result<StopEvent> reverse_finish();
    Result<StopEvent> reverse_continue();
    // To instruction `n` of the recording.
    Result<StopEvent> go_to(std::uint64_t n);
    // Stops a running motion with StopCause::interrupted. Safe from a signal
    // handler or another thread. A request made between motions stops the
    // next one at once, unless clear_interrupt() forgets it first.
    void interrupt() noexcept;
    void clear_interrupt() noexcept { interrupted_.store(leaving_.load()); }
    // Stops a running motion as interrupt() does, and every motion from now
    // on at once, for good: its user is leaving (a client that has
    // disconnected). Safe from another thread.
    void leave() noexcept;

    // --- points -------------------------------------------------------------------
    // A breakpoint at `address`; fails when one is there (see
    // breakpoint_warning for one on an operand byte).
    Result<int> add_breakpoint(std::uint16_t address, bool temporary = false,
                               std::shared_ptr<const Expression> condition = {});
    Result<int> add_dprintf(std::uint16_t address, std::string format,
                            std::vector<std::shared_ptr<const Expression>> args);
    Result<int> add_watch(const Watch& range, std::optional<Expression::Register> reg = {},
                          std::shared_ptr<const Expression> condition = {});
    // Any point as given, its number chosen here; a second breakpoint at one
    // address too (a front end's list of its own).
    int add_point(Point point);
    // The warning for a breakpoint at `address`, or empty: the source lines
    // show it inside an instruction, an operand byte.
    std::string breakpoint_warning(std::uint16_t address) const;
    bool delete_point(int number);
    void delete_all_points();
    bool enable_point(int number, bool enabled);
    bool set_condition(int number, std::shared_ptr<const Expression> condition);
    bool set_ignore(int number, std::uint64_t count);
    bool set_commands(int number, std::vector<std::string> commands);
    const std::vector<Point>& points() const { return points_; }
    const Point* point(int number) const;
    // The breakpoint (not a dprintf) at `address`, enabled or not.
    std::optional<int> breakpoint_number(std::uint16_t address) const;
    // The point of the last stop, if it was at one (what continue N ignores).
    std::optional<int> stopped_at() const {
        return last_hit_ != 0 ? std::optional<int>(last_hit_) : std::nullopt;
    }

    // --- frames -------------------------------------------------------------------
    std::vector<Frame> backtrace() const;
    // How deep pc stands below the stack at the start, in bytes.
    unsigned stack_depth() const;

    // --- source and symbols -------------------------------------------------------
    // tabasm's debug information, with the directory its file names are found
    // from; without it, the lines of the hex sources loaded serve.
    void set_debug_info(DebugInfo info, std::string dir);
    // The lines in use, or null when none are known.
    const DebugInfo* source() const;
    // The innermost line holding `address`.
    std::optional<SourceLine> line_at(std::uint16_t address) const;
    const DebugLine* debug_line_at(std::uint16_t address) const;
    // The address of line `line` of `file` (a name, or the name without its
    // directory), or of the first line after it with code.
    Result<std::uint16_t> line_address(std::string_view file, std::uint32_t line) const;
    Result<std::uint16_t> line_address(std::uint32_t file, std::uint32_t line) const;
    std::string file_name(std::uint32_t file) const;
    // The text of a source file, by lines (empty when it cannot be read).
    const std::vector<std::string>& source_text(std::uint32_t file);
    // Every label by name, for what the user types; and the labels that are
    // places in the program, for what is shown: all but constants.
    const LabelIndex& symbols() const { return symbols_; }
    const LabelIndex& places() const { return places_; }
    std::string describe(std::uint16_t address) const { return places_.describe(address); }
    // A symbol by name: the debug information's, else a load's label.
    std::optional<SymbolInfo> symbol(std::string_view name) const;
    // What expressions are read with: the symbols and file:line.
    NameLookup names() const;

    // --- values -------------------------------------------------------------------
    Result<Expression> parse(std::string_view text) const;
    Result<std::int64_t> evaluate(std::string_view text) const;
    // printf's text: `format` (%d %i %u %x %X %o %c, flags - and 0, a width)
    // with the values of `args`.
    Result<std::string> format(const std::string& format,
                               const std::vector<std::shared_ptr<const Expression>>& args) const;
    // Stores the value of `value` where `place` names (a register, mem[e]...).
    Result<std::int64_t> assign(std::string_view place, std::string_view value);
    // The machine was changed from outside the motions (a register set, a
    // byte stored): a recorded future is forgotten.
    void state_changed();

    // --- the recording ------------------------------------------------------------
    void set_record_options(const RecorderOptions& options) { record_options_ = options; }
    const RecorderOptions& record_options() const { return record_options_; }
    void start_recording() { start_recording(record_options_); }
    void start_recording(const RecorderOptions& options);
    void stop_recording();
    bool recording() const { return recorder_ != nullptr; }
    RecordingInfo recording_info() const;
    Recorder* recorder() { return recorder_.get(); }
    // Runs `query` (one of tabrun/queries.hpp over the recording) as a motion
    // runs, so that interrupt() ends it early.
    void run_query(const std::function<void()>& query);
    // Checkpoints: the whole machine kept, and gone back to.
    int checkpoint();
    Result<StopEvent> restart(int number);
    std::vector<CheckpointInfo> checkpoints() const;
    // A snapshot file loaded: the machine changed from outside. Checkpoints
    // of the recording taken before it are dropped; the count is given back.
    Result<std::size_t> restore_state(const std::string& path);

    // --- the session --------------------------------------------------------------
    // What run and start call to load the program again; the error line when
    // it cannot.
    void set_reload(std::function<std::optional<std::string>()> reload) {
        reload_ = std::move(reload);
    }
    // The instructions a motion that runs on may take; 0: none.
    void set_limit(std::uint64_t limit) { limit_ = limit; }
    std::uint64_t limit() const { return limit_; }
    std::uint64_t max_steps() const { return max_steps_; }
    // The profile's counts that every run adds to, or null.
    void set_profile(ProfileCounts* counts) { profile_ = counts; }
    // The instructions the program has executed, as far as the session
    // stands (less, back in a recorded run).
    std::uint64_t steps() const { return total_steps_; }
    bool ended() const { return ended_; }
    // The status the session ends with: the program's once it has ended (3
    // when max_steps ended it), else 0.
    int exit_status() const { return ended_ ? status_ : 0; }
    // Why the program cannot run, or nothing when it can.
    std::optional<std::string> cannot_run() const;
    const std::optional<Stop>& last_stop() const { return last_stop_; }
    std::uint64_t runs() const { return runs_; }
    // The symbols are made again when a load has added labels.
    void refresh_symbols();

    // The core's own helpers, in src/debugger: no interface.
    struct Impl;

  private:
    Machine& machine_;
    DebuggerEvents events_;

    LabelIndex symbols_;
    LabelIndex places_;
    std::size_t label_count_ = 0;

    std::vector<Point> points_;
    int next_number_ = 1;
    std::vector<int> watch_numbers_;  // the point of each of the run's watches
    RunLimits limits_;                // the breakpoints and watches, made once per change
    bool limits_ready_ = false;
    // The breakpoints of a motion's own, set in limits_ while it runs.
    std::vector<std::uint16_t> extra_;
    std::vector<int> hits_;  // the points the last counting stop was at
    int last_hit_ = 0;       // the first point of the last stop that had one

    std::optional<DebugInfo> debug_;
    std::string debug_dir_;
    mutable std::vector<std::int32_t> line_index_;
    mutable const DebugInfo* indexed_info_ = nullptr;
    mutable const DebugLine* indexed_lines_ = nullptr;
    mutable std::size_t indexed_count_ = 0;
    std::map<std::string, std::vector<std::string>> source_texts_;

    std::function<std::optional<std::string>()> reload_;
    std::uint8_t base_r_ = 0;
    ProfileCounts* profile_ = nullptr;

    std::uint64_t limit_ = 0;
    std::uint64_t max_steps_;
    std::uint64_t total_steps_ = 0;
    bool ended_ = false;
    int status_ = 0;
    std::optional<Stop> last_stop_;
    std::uint64_t runs_ = 0;
    bool stop_motion_ = false;  // after_run said to end the motion

    std::unique_ptr<Recorder> recorder_;
    RecorderOptions record_options_;
    std::uint64_t steps_before_recording_ = 0;
    bool ended_at_history_end_ = false;
    std::uint64_t history_number_ = 0;
    struct Checkpoint {
        int number;
        Snapshot snapshot;
        std::uint64_t history;
        std::uint64_t position;
        std::uint64_t total_steps;
    };
    std::vector<Checkpoint> checkpoints_;
    int next_checkpoint_ = 1;

    std::atomic<bool> interrupted_{false};
    std::atomic<bool> leaving_{false};
    std::atomic<bool> running_{false};
};

}  // namespace tabrun
#pragma GCC visibility pop
