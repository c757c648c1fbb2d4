// tabdbg's command line on the debugger's core (tabrun::Debugger): every
// command line goes through execute(), which finds the command's row in the
// command table, parses its arguments, calls the core and formats what it
// gives back; what a command shows goes to `out`, what was wrong with it
// (one line, nothing changed) to `err`. The points, the motions, the frames,
// the source lines and the recording are the core's; the session keeps what
// only the command line has: displays, the list position, the trace file,
// the profile's counts and the bodies of "commands".
//
// The commands live by concern, each in a file of its own with its rows:
// breakpoints and watches (breakpoints.cpp), execution control
// (control.cpp), running backwards (reverse.cpp), views of the machine
// (views.cpp), the source (source.cpp), the profile (profile.cpp), and the
// session's own commands and the formatting of its stops (session.cpp).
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
#include "tabrun/debugger.hpp"
#include "tabrun/disassembler.hpp"
#include "tabrun/machine.hpp"
#include "tabrun/recorder.hpp"

namespace tabdbg {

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
    int exit_status() const { return core_.exit_status(); }
    bool ended() const { return core_.ended(); }

    // Stops a running command with "interrupted" (Ctrl-C). Safe from a
    // signal handler.
    void interrupt() noexcept { core_.interrupt(); }
    // Stops a running command, and every run from now on at once: the
    // client is leaving. Safe from another thread.
    void leave() noexcept { core_.leave(); }

    // The trace options that "trace on" restores.
    void set_trace_flags(std::uint16_t flags) { trace_flags_ = flags; }

    const tabrun::Machine& machine() const { return machine_; }
    // The core the commands call.
    tabrun::Debugger& core() { return core_; }
    const tabrun::Debugger& core() const { return core_; }

    // What "run" and "start" call to load the program again; without it they
    // say that they cannot.
    void set_reload(std::function<std::optional<std::string>()> reload) {
        core_.set_reload(std::move(reload));
    }
    // tabasm's debug information for the source view, with the directory
    // its file names are found from; without it, the lines of the hex
    // sources loaded serve.
    void set_debug_info(tabrun::DebugInfo info, std::string dir) {
        core_.set_debug_info(std::move(info), std::move(dir));
    }
    // What Tab completes the last word of `line` with: a command's name,
    // a label, a source file (as "file:") or a file name.
    std::vector<std::string> complete(std::string_view line) const;
    // Whether lines are being taken as the body of "commands" (the prompt
    // is then ">").
    bool collecting() const { return !collecting_.empty(); }
    // Records the run from here on, so that it can be run backwards; "record
    // stop" ends it.
    void start_recording(const tabrun::RecorderOptions& options) { core_.start_recording(options); }
    // The options that "record" starts a recording with.
    void set_record_options(const tabrun::RecorderOptions& options) {
        core_.set_record_options(options);
    }
    // The prompt: "(tabdbg) ", or with the instruction where the machine
    // stands while it is in the past of its recording.
    std::string prompt() const;
    // Every label by name, for what the user types; and the labels that are
    // places in the program, for what the session shows: all but constants.
    const Symbols& symbols() const { return core_.symbols(); }
    const Symbols& places() const { return core_.places(); }

    // The breakpoints and watches of "break", "watch" and "delete", for a
    // front end that keeps lists of its own (the DAP server). Each gives the
    // number of the breakpoint or watch; add_breakpoint gives the one
    // already at `address` when there is one and `reuse` holds.
    int add_breakpoint(std::uint16_t address, bool reuse = true);
    int add_watch(const tabrun::Watch& range);
    bool delete_point(int number) { return core_.delete_point(number); }
    // The number of the breakpoint at `address`, if there is one.
    std::optional<int> breakpoint_number(std::uint16_t address) const {
        return core_.breakpoint_number(address);
    }

    // The stop of the last run, and how many runs there have been, so that
    // a front end can tell whether a command has run the program.
    const std::optional<tabrun::Stop>& last_stop() const { return core_.last_stop(); }
    std::uint64_t runs() const { return core_.runs(); }
    // The instructions the program has executed, as far as the session
    // stands (less, back in a recorded run).
    std::uint64_t steps() const { return core_.steps(); }
    // The last stop a command reported, as the core decided it, for a front
    // end that tells its own client (the DAP server); forget_last_event()
    // before a command tells whether it stopped at all.
    const std::optional<tabrun::StopEvent>& last_event() const { return last_event_; }
    void forget_last_event() { last_event_.reset(); }

    // --- for the command handlers ---------------------------------------------------
    void error(const std::string& message);
    void warn(const std::string& message);  // on `err`, but the command goes on
    void line(const std::string& text);
    tabrun::Output& out() { return out_; }
    tabrun::Machine& machine() { return machine_; }
    // What expressions and arguments are read with.
    NameLookup names() const { return core_.names(); }
    ArgContext argument_context() const;
    std::string where(std::uint16_t address) const { return core_.describe(address); }
    // A motion's stop formatted, and the commands of the point it is at run;
    // on while they say "continue". An error of the motion is the command's.
    void report(const tabrun::Result<tabrun::StopEvent>& event);
    // Where the machine stands: the source line, the trace line, the
    // registers and the displays.
    // After the program's end, `ran` is the instruction that ended it, shown
    // in place of pc.
    void show_location(std::optional<std::uint16_t> ran = std::nullopt);
    void show_source_line(std::uint16_t address);
    std::string line_text(std::uint16_t address) const;  // " at file:line", or empty
    void show_trace_line();
    // The file that a bare line number means: the one "list" shows, else
    // the one of pc's line; nothing without source lines.
    std::optional<std::uint32_t> current_file() const;

    // An expression shown at every stop.
    struct Display {
        int number = 0;
        std::shared_ptr<const Expression> expression;
        std::string format;  // print's or x's letters
    };
    void show_displays();
    void show_display(const Display& d);
    std::vector<Display>& displays() { return displays_; }
    int take_display_number() { return next_display_++; }

    // "commands N": the lines up to "end" go to these points.
    void collect_commands(std::vector<int> numbers) {
        collecting_ = std::move(numbers);
        collected_.clear();
    }
    // Where "list" goes on: the file and the line, 0 for the place of pc.
    std::uint32_t list_file = 0;
    std::uint32_t list_next = 0;

    // The trace: the options "trace on" sets, and the file it goes to.
    std::uint16_t& trace_flags() { return trace_flags_; }
    void open_trace_file(std::FILE* file, const std::string& name);
    void close_trace_file();

    // The profile's counts, made at the first "profile on".
    tabrun::ProfileCounts* profile_counts();
    bool has_profile() const { return profile_ != nullptr; }
    void set_profiling(bool on) { core_.set_profile(on ? profile_counts() : nullptr); }

  private:
    // The stop line, the trace line, the register line and the displays;
    // then the commands of the point stopped at. False when those commands
    // ask to continue.
    bool report_stop(const tabrun::StopEvent& e);
    void show_watch(const tabrun::StopEvent& e, const tabrun::Point& p,
                    const tabrun::WatchReport& w);
    void show_register_line();
    // A trace file that failed to take some of the trace: says so and turns
    // the trace off.
    void check_trace_file();

    tabrun::Machine& machine_;
    tabrun::Output& out_;
    tabrun::Output& err_;
    tabrun::Debugger core_;
    bool failed_ = false;
    std::optional<tabrun::StopEvent> last_event_;

    std::vector<int> collecting_;
    std::vector<std::string> collected_;

    std::vector<Display> displays_;
    int next_display_ = 1;

    struct Profile {
        tabrun::ProfileCounts counts = {};
    };
    std::unique_ptr<Profile> profile_;

    std::uint16_t trace_flags_ = tabrun::trace_bit::on;
    std::unique_ptr<tabrun::Output> trace_file_output_;
    std::FILE* trace_file_ = nullptr;
    std::string trace_file_name_;
};

}  // namespace tabdbg
