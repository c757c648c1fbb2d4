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

namespace tabdbg {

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
    const Symbols& symbols() const { return symbols_; }

  private:
    friend struct BreakpointCommands;
    friend struct ControlCommands;
    friend struct ViewCommands;
    friend struct ProfileCommands;
    friend struct SessionCommands;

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
    void warn(const std::string& message);  // on `err`, but the command goes on
    void line(const std::string& text);
    // What expressions and arguments are read with.
    NameLookup names() const;
    ArgContext argument_context() const;
    void refresh_symbols();
    std::string where(std::uint16_t address) const { return symbols_.describe(address); }
    bool breakpoint_at(std::uint16_t address) const;

    // Whether the program can run; says why not when it cannot.
    bool can_run();
    // The instructions a command that runs on may take: the limit, or none.
    std::uint64_t budget() const { return limit_ != 0 ? limit_ : tabrun::no_step_limit; }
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
    tabrun::LabelIndex label_index_;  // the same labels, for the disassembler
    std::size_t label_count_ = 0;     // labels seen when symbols_ was built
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

    std::uint16_t trace_flags_ = tabrun::trace_bit::on;
    std::unique_ptr<tabrun::Output> trace_file_output_;
    std::FILE* trace_file_ = nullptr;

    std::atomic<bool> interrupted_{false};
    std::atomic<bool> running_{false};
};

}  // namespace tabdbg
