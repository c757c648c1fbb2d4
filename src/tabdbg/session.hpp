// A debugging session on one machine: breakpoints, watched ranges, the
// profile and the run limits, and the commands that work on them. Every
// command line goes through execute(), which finds the command's row in the
// command table, parses its arguments and calls its handler; what a
// command shows goes to `out`, what was wrong with it (one line, nothing
// changed) to `err`.
//
// The commands live by concern, each in a file of its own with its rows:
// breakpoints and watches (breakpoints.cpp), execution control
// (control.cpp), views of the machine (views.cpp), the profile
// (profile.cpp), and the session's own commands (session.cpp). Each concern
// is a struct of handlers that the session lets into its state.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tabdbg/command_reader.hpp"
#include "tabdbg/command_table.hpp"
#include "tabrun/disassembler.hpp"
#include "tabrun/machine.hpp"
#include "tabrun/recorder.hpp"

namespace tabdbg {

inline constexpr std::uint8_t opcode_ret = 0x37;

// The length of a call at `op`, or 0 when it is no call: CALL and CAL, as
// the instruction table says.
int call_length(std::uint8_t op);

class Session {
  public:
    // `max_steps` bounds all the instructions of the session together.
    Session(tabrun::Machine& machine, tabrun::Output& out, tabrun::Output& err,
            std::uint64_t max_steps = tabrun::no_step_limit);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Runs one command line. False once the session is to end ("quit").
    bool execute(std::string_view line);
    // Whether the last command line failed: it could not be read or done.
    bool failed() const { return failed_; }

    // The status tabdbg ends with: the program's, once it has ended (3 when
    // --max-steps ended it), else 0.
    int exit_status() const { return ended_ ? status_ : 0; }
    bool ended() const { return ended_; }

    // Stops a running command with "interrupted" (Ctrl-C). Safe from a
    // signal handler.
    void interrupt() noexcept;

    // The trace options that "trace on" restores.
    void set_trace_flags(std::uint16_t flags) { trace_flags_ = flags; }

    const tabrun::Machine& machine() const { return machine_; }

    // Records the run from here on, so that it can be run backwards (see
    // reverse.cpp); "record stop" ends it.
    void start_recording(const tabrun::RecorderOptions& options);
    // The options that "record" starts a recording with.
    void set_record_options(const tabrun::RecorderOptions& options) { record_options_ = options; }
    // The prompt: "(tabdbg) ", or with the instruction where the machine
    // stands while it is in the past of its recording.
    std::string prompt() const;
    const Symbols& symbols() const { return symbols_; }

    // The breakpoints and watches of "break", "watch" and "delete", for a
    // front end that keeps lists of its own (the DAP server). Each gives the
    // number of the breakpoint or watch; add_breakpoint gives the one
    // already at `address` when there is one.
    int add_breakpoint(std::uint16_t address);
    int add_watch(const tabrun::Watch& range);
    bool delete_point(int number);
    // The number of the breakpoint at `address`, if there is one.
    std::optional<int> breakpoint_number(std::uint16_t address) const;

    // The stop of the last run, and how many runs there have been, so that
    // a front end can tell whether a command has run the program.
    const std::optional<tabrun::Stop>& last_stop() const { return last_stop_; }
    std::uint64_t runs() const { return runs_; }
    // The instructions the program has executed, as far as the session
    // stands (less, back in a recorded run).
    std::uint64_t steps() const { return total_steps_; }

  private:
    friend struct BreakpointCommands;
    friend struct ControlCommands;
    friend struct ViewCommands;
    friend struct ProfileCommands;
    friend struct SessionCommands;
    friend struct ReverseCommands;

    struct Point {
        int number;
        bool is_watch;
        tabrun::Watch range;    // for a watch
        std::uint16_t address;  // for a breakpoint
        std::uint64_t hits = 0;
    };
    // Why a run was started, for its stop line.
    enum class Purpose { step, next, finish, until, run };

    void error(const std::string& message);
    void line(const std::string& text);
    void refresh_symbols();
    std::string where(std::uint16_t address) const { return symbols_.describe(address); }
    bool breakpoint_at(std::uint16_t address) const;

    // Whether the program can run; says why not when it cannot.
    bool can_run();
    // The instructions a command that runs on may take: the limit, or none.
    std::uint64_t budget() const { return limit_ != 0 ? limit_ : tabrun::no_step_limit; }
    // The user's breakpoints and watches as the limits of a run, with what
    // the watched bytes hold now kept in watch_before_ for the stop line.
    tabrun::RunLimits point_limits();
    // The machine was changed by a command: a recorded future is forgotten.
    void state_changed();
    // One run with the user's breakpoints and watches, at most `steps`
    // instructions (and what is left of --max-steps), with `extra` as a
    // further breakpoint.
    tabrun::Stop run(std::uint64_t steps, std::optional<std::uint16_t> extra = std::nullopt);
    // The stop line and the trace line.
    void report(const tabrun::Stop& stop, Purpose purpose, std::uint64_t steps_asked);
    void show_trace_line();
    void close_trace_file();

    tabrun::Machine& machine_;
    tabrun::Output& out_;
    tabrun::Output& err_;
    Symbols symbols_;
    std::size_t label_count_ = 0;  // labels seen when symbols_ was built
    bool failed_ = false;

    std::vector<Point> points_;
    int next_number_ = 1;
    std::vector<std::vector<std::uint8_t>> watch_before_;  // per watch, at the start of a run

    struct Profile {
        tabrun::ProfileCounts counts = {};
    };
    std::unique_ptr<Profile> profile_;
    bool profiling_ = false;

    std::uint64_t limit_ = 0;  // 0: none
    std::uint64_t max_steps_;
    std::uint64_t total_steps_ = 0;

    bool ended_ = false;
    int status_ = 0;
    std::optional<tabrun::Stop> last_stop_;
    std::uint64_t runs_ = 0;

    std::uint16_t trace_flags_ = tabrun::trace_bit::on;
    std::unique_ptr<tabrun::Output> trace_file_output_;
    std::FILE* trace_file_ = nullptr;

    // The recording, and the snapshots that "checkpoint" takes.
    std::unique_ptr<tabrun::Recorder> recorder_;
    tabrun::RecorderOptions record_options_;
    std::uint64_t steps_before_recording_ = 0;  // total_steps_ when it began
    bool ended_at_history_end_ = false;         // the recorded run ended at its end
    std::uint64_t history_number_ = 0;          // a new one for each history
    struct Checkpoint {
        int number;
        tabrun::Snapshot snapshot;
        std::uint64_t history;   // history_number_ when it was taken
        std::uint64_t position;  // the instruction of that history
        std::uint64_t total_steps;
    };
    std::vector<Checkpoint> checkpoints_;
    int next_checkpoint_ = 1;

    std::atomic<bool> interrupted_{false};
    std::atomic<bool> running_{false};
};

}  // namespace tabdbg
