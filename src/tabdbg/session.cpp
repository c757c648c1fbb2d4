#include "tabdbg/session.hpp"

#include <algorithm>

#include "tabdbg/text.hpp"
#include "tabrun/streams.hpp"
#include "tabrun/trace.hpp"

namespace tabdbg {

using tabrun::Stop;
using tabrun::StopReason;

Session::Session(tabrun::Machine& machine, tabrun::Output& out, tabrun::Output& err,
                 std::uint64_t max_steps)
    : machine_(machine), out_(out), err_(err), max_steps_(max_steps) {
    if (machine_.state().trace_flags != 0) trace_flags_ = machine_.state().trace_flags;
    refresh_symbols();
}

Session::~Session() { close_trace_file(); }

void Session::interrupt() noexcept {
    interrupted_.store(true);
    if (running_.load()) machine_.interrupt();
}

void Session::error(const std::string& message) {
    failed_ = true;
    out_.flush();
    err_.write_line(message);
    err_.flush();
}

void Session::line(const std::string& text) { out_.write_line(text); }

void Session::refresh_symbols() {
    if (label_count_ == machine_.labels().size() && label_count_ != 0) return;
    symbols_ = Symbols(machine_.labels());
    label_count_ = machine_.labels().size();
}

bool Session::execute(std::string_view text) {
    interrupted_.store(false);
    failed_ = false;
    refresh_symbols();
    const Result<CommandLine> found = find_command(text);
    if (!found) {
        error(found.error);
        return true;
    }
    if (found->row == nullptr) return true;  // an empty line or a comment
    const Result<Args> args = parse_arguments(*found, symbols_);
    if (!args) {
        error(args.error);
        return true;
    }
    if (found->row->handler == nullptr) {  // quit
        out_.flush();
        return false;
    }
    found->row->handler(*this, *args);
    refresh_symbols();
    out_.flush();
    return true;
}

bool Session::breakpoint_at(std::uint16_t address) const {
    return breakpoint_number(address).has_value();
}

std::optional<int> Session::breakpoint_number(std::uint16_t address) const {
    for (const Point& p : points_) {
        if (!p.is_watch && p.address == address) return p.number;
    }
    return std::nullopt;
}

bool Session::can_run() {
    if (!ended_) return true;
    if (total_steps_ >= max_steps_) {
        error("the program has run its --max-steps (" + std::to_string(max_steps_) +
              " instructions)");
    } else {
        error("the program has ended (status " + std::to_string(status_) + ")");
    }
    return false;
}

tabrun::RunLimits Session::point_limits() {
    tabrun::RunLimits limits;
    watch_before_.clear();
    for (const Point& p : points_) {
        if (p.is_watch) {
            limits.watches.push_back(p.range);
            const std::uint8_t* bytes =
                (p.range.iram ? machine_.state().iram : machine_.state().memory.get()) +
                p.range.start;
            watch_before_.emplace_back(bytes, bytes + p.range.length);
        } else {
            limits.breakpoints.set(p.address);
        }
    }
    return limits;
}

void Session::state_changed() {
    if (recorder_ == nullptr) return;
    recorder_->machine_changed();
    ended_at_history_end_ = false;
}

Stop Session::run(std::uint64_t steps, std::optional<std::uint16_t> extra) {
    tabrun::RunLimits limits = point_limits();
    limits.max_steps = std::min(steps, max_steps_ - total_steps_);
    limits.recorder = recorder_.get();
    if (extra) limits.breakpoints.set(*extra);
    if (profiling_) limits.profile = &profile_->counts;
    running_.store(true);
    Stop stop = machine_.run(limits);
    running_.store(false);
    last_stop_ = stop;
    ++runs_;
    total_steps_ += stop.steps;
    if (stop.ended()) {
        ended_ = true;
        status_ = stop.status;
        if (recorder_ != nullptr) ended_at_history_end_ = true;
    } else if (stop.reason == StopReason::step_limit && total_steps_ >= max_steps_) {
        ended_ = true;
        status_ = 3;
    }
    if (stop.reason == StopReason::interrupted) interrupted_.store(false);
    return stop;
}

void Session::show_trace_line() {
    char* at = out_.reserve(tabrun::trace_line_max);
    out_.commit(tabrun::format_trace_line(at, machine_.state()));
}

void Session::report(const Stop& stop, Purpose purpose, std::uint64_t steps_asked) {
    const std::uint16_t pc = machine_.state().pc;
    switch (stop.reason) {
        case StopReason::breakpoint: {
            const auto user = std::find_if(points_.begin(), points_.end(), [&](const Point& p) {
                return !p.is_watch && p.address == pc;
            });
            if (purpose == Purpose::until) {
                line("reached " + where(pc));
            } else if (purpose == Purpose::next) {
                line("step done");
            } else if (purpose == Purpose::finish && user == points_.end()) {
                line("returned to " + where(pc));
            } else if (user != points_.end()) {
                ++user->hits;
                line("breakpoint " + std::to_string(user->number) + " at " + where(pc));
            }
            break;
        }
        case StopReason::watch: {
            std::size_t k = 0;
            for (Point& p : points_) {
                if (!p.is_watch) continue;
                if (k++ != stop.watch) continue;
                ++p.hits;
                const tabrun::Watch& r = p.range;
                line("watch " + std::to_string(p.number) + ": " + describe_range(r, symbols_));
                const std::vector<std::uint8_t>& before = watch_before_[stop.watch];
                const std::uint8_t* now =
                    (r.iram ? machine_.state().iram : machine_.state().memory.get()) + r.start;
                std::string old_bytes = "old:";
                std::string new_bytes = "new:";
                for (std::size_t i = 0; i < before.size(); ++i) {
                    old_bytes += ' ';
                    old_bytes += hex2(before[i]);
                    new_bytes += ' ';
                    new_bytes += hex2(now[i]);
                }
                line(old_bytes);
                line(new_bytes);
            }
            break;
        }
        case StopReason::step_limit:
            if (total_steps_ >= max_steps_) {
                line("--max-steps reached after " + instructions(total_steps_) +
                     ": the program stops with status 3");
            } else if (purpose == Purpose::step) {
                line("step done");
            } else {
                line("limit reached after " + instructions(steps_asked));
            }
            break;
        case StopReason::interrupted:
            line("interrupted");
            break;
        case StopReason::hook:
        case StopReason::returned:
            line(tabrun::stop_reason_name(stop.reason));
            break;
        case StopReason::power_off:
        case StopReason::undefined_opcode:
        case StopReason::fatal_error:
        case StopReason::output_lost:
            if (!stop.message.empty()) line(stop.message);
            line(std::string(tabrun::stop_reason_name(stop.reason)) +
                 ": the program ended with status " + std::to_string(stop.status));
            break;
    }
    show_trace_line();
}

void Session::close_trace_file() {
    machine_.set_trace_output(nullptr);
    trace_file_output_.reset();
    if (trace_file_ != nullptr) std::fclose(trace_file_);
    trace_file_ = nullptr;
}

struct SessionCommands {
    // Each row's synopses and help lines side by side, one pair a line.
    static void show_help(Session& s, const CommandRow& row) {
        std::string_view synopsis = row.synopsis;
        std::string_view help = row.help;
        std::string_view alias = row.aliases;
        alias = alias.substr(0, alias.find(' '));
        bool first = true;
        while (!synopsis.empty() || !help.empty()) {
            const std::string_view left = synopsis.substr(0, synopsis.find('\n'));
            const std::string_view right = help.substr(0, help.find('\n'));
            std::string text(left);
            text.append(text.size() < 20 ? 22 - text.size() : 2, ' ');
            if (first && !alias.empty()) text.append(alias).append(": ");
            text.append(right);
            s.line(text);
            first = false;
            synopsis.remove_prefix(std::min(synopsis.size(), left.size() + 1));
            help.remove_prefix(std::min(help.size(), right.size() + 1));
        }
    }

    static void do_help(Session& s, const Args& a) {
        if (!a.has(0)) {
            for (const CommandRow& row : command_table()) show_help(s, row);
            return;
        }
        const Result<CommandLine> named = find_command(a.text(0));
        bool found = false;
        if (named && named->row != nullptr) {
            show_help(s, *named->row);
            found = true;
        } else if (const std::optional<std::string> group = command_name(a.text(0))) {
            // A group's name alone: all its subcommands.
            for (const CommandRow& row : command_table()) {
                if (std::string_view(row.name).starts_with(*group + " ")) {
                    show_help(s, row);
                    found = true;
                }
            }
        }
        if (!found) s.error("no command \"" + a.text(0) + "\"; \"help\" lists them all");
    }
};

std::span<const CommandRow> session_commands() {
    // clang-format off
    static const CommandRow rows[] = {
        {"help", "h", {{{ArgKind::word, "COMMAND", true}}},
         "help [COMMAND]", "this list, or the line on one command", SessionCommands::do_help},
        {"quit", "q exit", {},
         "quit", "end, with the program's status (0 while it has not ended)", nullptr},
    };
    // clang-format on
    return rows;
}

}  // namespace tabdbg
