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
// (profile.cpp), and the session's own commands and its stops
// (session.cpp). Each concern
// is a struct of handlers that the session lets into its state.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tabdbg/command_reader.hpp"
#include "tabdbg/command_table.hpp"
#include "tabdbg/expression.hpp"
#include "tabrun/debug_info.hpp"
#include "tabrun/disassembler.hpp"
#include "tabrun/machine.hpp"
#include "tabrun/recorder.hpp"

namespace tabdbg {

inline constexpr std::uint8_t opcode_ret = 0x37;

// The length of a call at `op`, or 0 when it is no call: CALL and CAL, as
// the instruction table says.
int call_length(std::uint8_t op);

// The command that sets a watch of `kind`: watch, rwatch or awatch.
const char* watch_command(tabrun::WatchKind kind);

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
    // Stops a running command as interrupt() does, and every run that
    // starts from now on at once: the user is leaving (a client that has
    // disconnected). Safe from another thread; never undone.
    void leave() noexcept;

    // The trace options that "trace on" restores.
    void set_trace_flags(std::uint16_t flags) { trace_flags_ = flags; }

    const tabrun::Machine& machine() const { return machine_; }

    // What "run" and "start" call to load the program again; without it they
    // say that they cannot.
    void set_reload(std::function<std::optional<std::string>()> reload) {
        reload_ = std::move(reload);
    }
    // tabasm's debug information for the source view, with the directory
    // its file names are found from; without it, the lines of the hex
    // sources loaded serve.
    void set_debug_info(tabrun::DebugInfo info, std::string dir);
    // What Tab completes the last word of `line` with: a command's name,
    // a label, a source file (as "file:") or a file name.
    std::vector<std::string> complete(std::string_view line) const;
    // Whether lines are being taken as the body of "commands" (the prompt
    // is then ">").
    bool collecting() const { return !collecting_.empty(); }
    // Records the run from here on, so that it can be run backwards (see
    // reverse.cpp); "record stop" ends it.
    void start_recording(const tabrun::RecorderOptions& options);
    // The options that "record" starts a recording with.
    void set_record_options(const tabrun::RecorderOptions& options) { record_options_ = options; }
    // The prompt: "(tabdbg) ", or with the instruction where the machine
    // stands while it is in the past of its recording.
    std::string prompt() const;
    // Every label by name, for what the user types; and the labels that are
    // places in the program, for what the session shows: all but constants.
    const Symbols& symbols() const { return symbols_; }
    const Symbols& places() const { return places_; }

    // The breakpoints and watches of "break", "watch" and "delete", for a
    // front end that keeps lists of its own (the DAP server). Each gives the
    // number of the breakpoint or watch; add_breakpoint gives the one
    // already at `address` when there is one and `reuse` holds.
    int add_breakpoint(std::uint16_t address, bool reuse = true);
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
    friend struct SourceCommands;

    // A breakpoint, a dprintf or a watch, with what gdb keeps for each.
    struct Point {
        enum class Kind : std::uint8_t { breakpoint, dprintf, watch };
        int number = 0;
        Kind kind = Kind::breakpoint;
        std::uint16_t address = 0;                // a breakpoint's or dprintf's
        tabrun::Watch range;                      // a watch's
        std::optional<Expression::Register> reg;  // a watch on a register: its name
        std::uint64_t hits = 0;
        std::uint64_t ignore = 0;  // hits still to pass over
        bool enabled = true;
        bool temporary = false;  // deleted at its first stop
        std::shared_ptr<const Expression> condition;
        std::vector<std::string> commands;  // run at each stop, "silent" first to show nothing
        std::string format;                 // a dprintf's
        std::vector<std::shared_ptr<const Expression>> format_args;
        bool is_watch() const { return kind == Kind::watch; }
    };
    // An expression shown at every stop.
    struct Display {
        int number = 0;
        std::shared_ptr<const Expression> expression;
        std::string format;  // print's or x's letters
    };
    // Why a run was started, for its stop line.
    enum class Purpose { step, next, finish, until, run, start };

    void error(const std::string& message);
    void warn(const std::string& message);  // on `err`, but the command goes on
    void line(const std::string& text);
    // What expressions and arguments are read with.
    NameLookup names() const;
    ArgContext argument_context() const;
    void refresh_symbols();
    std::string where(std::uint16_t address) const { return places_.describe(address); }
    // The enabled breakpoint or dprintf at `address`, if any.
    Point* point_at(std::uint16_t address);
    Point* find_point(int number);
    // The breakpoints and watches have changed: the run limits are made again.
    void points_changed() { limits_ready_ = false; }

    // Whether the program can run; says why not when it cannot.
    bool can_run();
    // The instructions a command that runs on may take: the limit, or none.
    std::uint64_t budget() const { return limit_ != 0 ? limit_ : tabrun::no_step_limit; }
    // The user's breakpoints and watches as the limits of a run.
    tabrun::RunLimits point_limits();
    // The same in limits_, made again only when the points have changed.
    void prepare_limits();
    bool breakpoint_at(std::uint16_t address) { return point_at(address) != nullptr; }
    // The machine was changed by a command: a recorded future is forgotten.
    void state_changed();
    // One run with the user's breakpoints and watches, at most `steps`
    // instructions (and what is left of --max-steps), with `extra` as
    // further breakpoints.
    tabrun::Stop run(std::uint64_t steps, const std::vector<std::uint16_t>& extra = {});
    // Runs on over the stops that do not count: a breakpoint whose condition
    // is false or whose ignore count is left, a dprintf, a watch whose
    // condition is false. The stop that counts is given back, with the steps
    // of all the runs; `hit` is the point it is at, if any.
    tabrun::Stop resume(std::uint64_t steps, const std::vector<std::uint16_t>& extra = {});
    // Whether the point that a run stopped at makes the stop count (its
    // condition, its ignore count); counts its hit when it does.
    bool triggers(Point& p, const tabrun::Stop& stop);
    // Whether the condition of `p` holds (or cannot be evaluated) as the
    // machine stands; `values` are a watch's old and new, when known.
    bool condition_holds(const Point& p, const AccessValues* values);
    // The stop line, the trace line, the register line and the displays;
    // then the commands of the point stopped at. False when those commands
    // ask to continue.
    bool report_stop(const tabrun::Stop& stop, Purpose purpose, std::uint64_t steps_asked);
    // Reports a stop and runs on while the commands of the points hit say
    // "continue".
    void finish_command(tabrun::Stop stop, Purpose purpose, std::uint64_t steps_asked);
    void report(const tabrun::Stop& stop, Purpose purpose, std::uint64_t steps_asked) {
        finish_command(stop, purpose, steps_asked);
    }
    void show_location();
    // The source view (source.cpp).
    const tabrun::DebugInfo* source() const;
    const tabrun::DebugLine* line_at(std::uint16_t address) const;
    const std::vector<std::string>* source_file(std::uint32_t file);
    std::string file_name(std::uint32_t file) const;
    void show_source_line(std::uint16_t address);
    std::string line_text(std::uint16_t address) const;  // " at file:line", or empty
    Result<std::uint16_t> source_address(std::string_view file, std::uint32_t line) const;
    // The address of line `line` of file `file`, or of the first line after
    // it that has code.
    Result<std::uint16_t> line_address(std::uint32_t file, std::uint32_t line) const;
    // The file that a bare line number means: the one "list" shows, else
    // the one of pc's line; nothing without source lines.
    std::optional<std::uint32_t> current_file() const;
    void show_trace_line();
    void show_register_line();
    void show_displays();
    void show_display(const Display& d);
    void close_trace_file();
    // A trace file that failed to take some of the trace: says so and turns
    // the trace off.
    void check_trace_file();
    // The old and new values of a watch's access, for its condition: a
    // register's value, or the byte that the watch's first access found
    // and left.
    AccessValues access_values(const Point& p, const tabrun::Stop& stop) const;
    // The bytes of the watch of `p` before the instruction of a watch stop.
    std::vector<std::uint8_t> watched_before(const Point& p, const tabrun::Stop& stop) const;
    // printf's text: the format with its arguments; false with the error.
    Result<std::string> format_text(const std::string& format,
                                    const std::vector<std::shared_ptr<const Expression>>& args);

    tabrun::Machine& machine_;
    tabrun::Output& out_;
    tabrun::Output& err_;
    Symbols symbols_;
    Symbols places_;               // symbols_ without the constants
    std::size_t label_count_ = 0;  // labels seen when symbols_ was built
    bool failed_ = false;

    std::vector<Point> points_;
    int next_number_ = 1;
    std::vector<int> watch_numbers_;  // the point of each of the run's watches
    tabrun::RunLimits limits_;        // the breakpoints and watches, made once per change
    bool limits_ready_ = false;
    Point* hit_ = nullptr;  // the point the last counting stop was at
    // "commands N": the lines up to "end" go to these points.
    std::vector<int> collecting_;
    std::vector<std::string> collected_;

    std::optional<tabrun::DebugInfo> debug_;
    std::string debug_dir_;
    // The innermost line of each address (an index into the lines of
    // source(), -1 for none), so that a step by line looks its line up at
    // once; made again when those lines change.
    mutable std::vector<std::int32_t> line_index_;
    mutable const tabrun::DebugInfo* indexed_info_ = nullptr;
    mutable const tabrun::DebugLine* indexed_lines_ = nullptr;
    mutable std::size_t indexed_count_ = 0;
    std::map<std::string, std::vector<std::string>> source_texts_;  // by file name
    std::uint32_t list_file_ = 0;  // where a "list" without argument goes on
    std::uint32_t list_next_ = 0;

    std::vector<Display> displays_;
    int next_display_ = 1;

    // Reloads the program as the command line loaded it; the error line
    // when it cannot.
    std::function<std::optional<std::string>()> reload_;
    std::uint8_t base_r_ = 0;  // the stack pointer at the start: the outermost level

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
    std::string trace_file_name_;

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
    std::atomic<bool> leaving_{false};
    std::atomic<bool> running_{false};
};

}  // namespace tabdbg
