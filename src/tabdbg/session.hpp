// A debugging session on one machine: breakpoints, watched ranges, the
// profile and the run limits, and the commands that work on them. Every
// command line goes through execute(); what a command shows goes to `out`,
// what was wrong with it (one line, nothing changed) to `err`.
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

    // The status tabdbg ends with: the program's, once it has ended (3 when
    // --max-steps ended it), else 0.
    int exit_status() const { return ended_ ? status_ : 0; }
    bool ended() const { return ended_; }

    // Stops a running command with "interrupted" (Ctrl-C). Safe from a
    // signal handler.
    void interrupt() noexcept;

    // The trace options that "trace on" restores.
    void set_trace_flags(std::uint16_t flags) { trace_flags_ = flags; }

    // The breakpoints and watches of "break", "watch" and "delete", for a
    // front end that keeps lists of its own (the DAP server). Each gives the
    // number of the breakpoint or watch; add_breakpoint gives the one
    // already at `address` when there is one.
    int add_breakpoint(std::uint16_t address);
    int add_watch(const tabrun::Watch& range);
    bool delete_point(int number);
    // The number of the breakpoint at `address`, if there is one.
    std::optional<int> breakpoint_at(std::uint16_t address) const;

    // The stop of the last run, and how many runs there have been, so that
    // a front end can tell whether a command has run the program.
    const std::optional<tabrun::Stop>& last_stop() const { return last_stop_; }
    std::uint64_t runs() const { return runs_; }
    // The labels of the loads so far.
    const Symbols& symbols() {
        refresh_symbols();
        return symbols_;
    }
    const tabrun::LabelIndex& label_index() {
        refresh_symbols();
        return label_index_;
    }

  private:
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

    void do_break(const Command& c);
    void do_delete(const Command& c);
    void do_info_breakpoints();
    void do_watch(const Command& c);
    void do_step(const Command& c);
    void do_next();
    void do_finish();
    void do_until(const Command& c);
    void do_continue();
    void do_registers();
    void do_examine(const Command& c);
    void do_iram();
    void do_set(const Command& c);
    void do_disassemble(const Command& c);
    void do_labels();
    void do_trace(const Command& c);
    void do_profile(const Command& c);
    void do_limit(const Command& c);
    void do_help(const Command& c);

    // Whether the program can run; says why not when it cannot.
    bool can_run();
    // One run with the user's breakpoints and watches, at most `steps`
    // instructions (and what is left of --max-steps), with `extra` as a
    // further breakpoint.
    tabrun::Stop run(std::uint64_t steps, std::optional<std::uint16_t> extra = std::nullopt);
    // The stop line and the trace line; false when the stop ends the command.
    void report(const tabrun::Stop& stop, Purpose purpose, std::uint64_t steps_asked);
    // Whether the stop is one that ends a command that runs on (next, finish).
    bool stops_command(const tabrun::Stop& stop, std::optional<std::uint16_t> extra) const;
    void show_trace_line();
    std::uint16_t start_before(std::uint16_t pc) const;
    void close_trace_file();

    tabrun::Machine& machine_;
    tabrun::Output& out_;
    tabrun::Output& err_;
    Symbols symbols_;
    tabrun::LabelIndex label_index_;  // the same labels, for the disassembler
    std::size_t label_count_ = 0;     // labels seen when symbols_ was built

    std::vector<Point> points_;
    int next_number_ = 1;
    std::vector<std::vector<std::uint8_t>> watch_before_;  // per watch, at the start of a run

    struct Profile;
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

    std::atomic<bool> interrupted_{false};
    std::atomic<bool> running_{false};
};

}  // namespace tabdbg
