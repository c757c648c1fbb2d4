/*
 * Runs the commands of a debugging session and prints what comes of them. A line of text enters
 * through execute, which finds its row, parses the arguments and calls the handler; handlers that
 * move the machine give the resulting event to report. That prints the stop through report_stop,
 * runs the commands attached to the point that was hit by way of execute again, and resumes the
 * core as long as those commands ask to continue. Errors set a failed flag that execute clears
 * before each command and that the core's after-run callback reads to end a motion.
 */
#include "tabdbg/session.hpp"

#include <algorithm>
#include <cinttypes>
#include <filesystem>

#include "tabdbg/text.hpp"
#include "tabrun/streams.hpp"
#include "tabrun/trace.hpp"

namespace tabdbg {

using tabrun::Point;
using tabrun::PointKind;
using tabrun::StopCause;
using tabrun::StopEvent;
using tabrun::StopReason;

// The callbacks given to the core capture this, so the session must stay at one address while the
// core can call them.
Session::Session(tabrun::Machine& machine, tabrun::Output& out, tabrun::Output& err,
                 std::uint64_t max_steps)
    : machine_(machine), out_(out), err_(err), core_(machine, max_steps) {
    // trace_flags_ keeps the last non-zero flags, so the choice of what to trace survives while
    // the machine's own flags are 0.
    if (machine_.state().trace_flags != 0) trace_flags_ = machine_.state().trace_flags;
    tabrun::DebuggerEvents events;
    events.dprintf = [this](const Point&, const std::string& text) {
        if (!out_.at_line_start()) out_.put('\n');
        out_.write(text);
    };
    events.warning = [this](const std::string& text) { warn(text); };
    // A run that went wrong (its trace file failed) ends the motion.
    events.after_run = [this] {
        check_trace_file();
        return !failed_;
    };
    core_.set_events(std::move(events));
}

// The machine is held by reference, so it must be detached from the trace output before that
// output is destroyed with the session.
Session::~Session() { close_trace_file(); }

void Session::error(const std::string& message) {
    failed_ = true;
    warn(message);
}

// Ordinary output is flushed first, so that a message on the other stream appears after the text
// that led to it.
void Session::warn(const std::string& message) {
    out_.flush();
    err_.write_line(message);
    err_.flush();
}

void Session::line(const std::string& text) { out_.write_line(text); }

// The context points at the live machine state and its callback captures this, so it is meant for
// use while the session stands. The file number is copied into the callback because the optional
// holding it ends with the if. With no current file both line fields stay empty.
ArgContext Session::argument_context() const {
    ArgContext context{names(), &machine_.state(), {}, {}};
    if (const std::optional<std::uint32_t> file = current_file()) {
        context.current_line = [this, file = *file](std::uint32_t line) {
            return core_.line_address(file, line);
        };
        context.current_file = core_.file_name(*file);
    }
    return context;
}

// At instruction 1200 of a recording that ends at 5000 the prompt is "(tabdbg: past, at 1200 of
// 5000) ".
std::string Session::prompt() const {
    const tabrun::RecordingInfo r = core_.recording_info();
    if (!r.recording || !r.in_past) return "(tabdbg) ";
    return "(tabdbg: past, at " + std::to_string(r.position) + " of " + std::to_string(r.end) +
           ") ";
}

// Returns false for quit alone; a line that fails to parse is reported and still returns true, so
// the caller goes on reading.
bool Session::execute(std::string_view text) {
    core_.clear_interrupt();
    failed_ = false;
    if (!collecting_.empty()) {
        // The body of "commands", up to "end".
        const std::vector<std::string> words = split_words(text);
        // While numbers are being collected, lines are stored without being parsed, so a mistake
        // in one shows when its point is hit. Blank lines are dropped, so a stored line has at
        // least one word, which report_stop relies on when it looks for "silent".
        if (words.size() == 1 && lower(words[0]) == "end") {
            for (const int number : collecting_) core_.set_commands(number, collected_);
            collecting_.clear();
            collected_.clear();
        } else if (!words.empty()) {
            collected_.emplace_back(text);
        }
        return true;
    }
    // Symbols are refreshed before the arguments are parsed, because those may name labels, and
    // again after the handler, which may have changed what is loaded.
    core_.refresh_symbols();
    const Result<CommandLine> found = find_command(text);
    if (!found) {
        error(found.error);
        return true;
    }
    if (found->row == nullptr) return true;  // an empty line or a comment
    const Result<Args> args = parse_arguments(*found, argument_context());
    if (!args) {
        error(args.error);
        return true;
    }
    for (const std::string& warning : args->warnings) warn(warning);
    // A null handler is the mark of quit, so any other row given one would end the session too.
    if (found->row->handler == nullptr) {  // quit
        out_.flush();
        return false;
    }
    found->row->handler(*this, *args);
    core_.refresh_symbols();
    out_.flush();
    return true;
}

// With reuse, an address that already has a breakpoint gives back that number; without it a new
// point is made each time.
int Session::add_breakpoint(std::uint16_t address, bool reuse) {
    if (const std::optional<int> number = core_.breakpoint_number(address); number && reuse) {
        return *number;
    }
    // A second breakpoint at the same place, for a front end's own list.
    Point p;
    p.address = address;
    return core_.add_point(std::move(p));
}

int Session::add_watch(const tabrun::Watch& range) { return *core_.add_watch(range); }

// The profile is made on first use, and the pointer stays good as long as profile_ holds it.
tabrun::ProfileCounts* Session::profile_counts() {
    if (!profile_) profile_ = std::make_unique<Profile>();
    return &profile_->counts;
}

// --- stops -------------------------------------------------------------------------------

void Session::show_trace_line() {
    // The line is formatted straight into the output's buffer: room for the longest possible line
    // is reserved, and then just the length written is committed.
    char* at = out_.reserve(tabrun::trace_line_max);
    out_.commit(tabrun::format_trace_line(at, machine_.state()));
}

void Session::show_register_line() {
    const tabrun::MachineState& m = machine_.state();
    char text[96];
    std::snprintf(text, sizeof text, "a:%02x b:%02x x:%04x y:%04x i:%02x j:%02x c:%d z:%d",
                  m.iram[tabrun::reg::A], m.iram[tabrun::reg::B], tabrun::pair(m, tabrun::reg::X),
                  tabrun::pair(m, tabrun::reg::Y), m.iram[tabrun::reg::I], m.iram[tabrun::reg::J],
                  m.carry, m.zero);
    line(text);
}

// With ran given, the source and trace lines show the instruction that has just run; without it,
// the one at pc that would run next. The register line and displays show the present state in both
// cases.
void Session::show_location(std::optional<std::uint16_t> ran) {
    list_next = 0;  // "list" shows the place of the stop
    tabrun::MachineState& m = machine_.state();
    show_source_line(ran.value_or(m.pc));
    if (ran) {
        const std::uint16_t pc = m.pc;
        // The trace line is formatted from the machine's own pc, so pc is set to the instruction
        // that ran and put back straight after. Left unrestored, execution would go on from the
        // wrong address.
        m.pc = *ran;
        show_trace_line();
        m.pc = pc;
    } else {
        show_trace_line();
    }
    show_register_line();
    show_displays();
}

void Session::show_watch(const StopEvent& e, const Point& p, const tabrun::WatchReport& w) {
    std::string name = describe_range(p.range, places());
    // A point made on a register is shown by the register's name in place of its address range.
    if (p.reg) name = std::string("$") + register_name(*p.reg);
    line(std::string(watch_command(p.range.kind)) + " " + std::to_string(p.number) + ": " + name);
    // The instruction that made the access with its source line, then the
    // bytes, then where execution goes on.
    const tabrun::DecodedInstruction d =
        tabrun::decode(machine_.state().memory.get(), w.instruction, &places());
    const char* verb = w.access == tabrun::WatchAccess::read      ? "read by "
                       : w.access == tabrun::WatchAccess::changed ? "changed by "
                                                                  : "written by ";
    line(verb + d.text);
    show_source_line(w.instruction);
    if (w.access == tabrun::WatchAccess::read) {
        // A read changes nothing: the value it read.
        std::string value = "value:";
        for (const std::uint8_t b : w.old_bytes) value.append(1, ' ').append(hex2(b));
        line(value);
    } else {
        std::string old_bytes = "old:";
        std::string new_bytes = "new:";
        // The old bytes set the length, so new_bytes must have at least as many.
        for (std::size_t i = 0; i < w.old_bytes.size(); ++i) {
            old_bytes.append(1, ' ').append(hex2(w.old_bytes[i]));
            new_bytes.append(1, ' ').append(hex2(w.new_bytes[i]));
        }
        line(old_bytes);
        line(new_bytes);
    }
    (void)e;
}

// Prints one stop and runs the commands of the first point hit. Returns true when the machine is
// to stay stopped and false when report should resume it. A breakpoint or watch event must carry a
// point in points_hit, and a watch event an entry in watch_hits, since both are read without a
// test.
bool Session::report_stop(const StopEvent& e) {
    // A stop's message begins on a line of its own, whatever the program
    // wrote before it.
    if (!out_.at_line_start()) out_.put('\n');
    const std::uint16_t pc = machine_.state().pc;
    const Point* hit = e.points_hit.empty() ? nullptr : &e.points_hit.front();
    // "silent" counts only as the first word of the first command; it suppresses the breakpoint or
    // watch message and the location, but the remaining commands still run.
    const bool silent = hit != nullptr && !hit->commands.empty() &&
                        lower(split_words(hit->commands.front()).front()) == "silent";
    const auto breakpoint_line = [&](const Point& p) {
        line(std::string(p.temporary ? "temporary breakpoint " : "breakpoint ") +
             std::to_string(p.number) + " at " + where(pc));
    };
    switch (e.cause) {
        case StopCause::breakpoint:
            if (!silent) breakpoint_line(*hit);
            break;
        case StopCause::reached:
            line("reached " + where(pc));
            break;
        case StopCause::done:
            line("step done");
            break;
        case StopCause::returned:
            line("returned to " + where(pc));
            break;
        case StopCause::watch:
            if (silent) break;
            show_watch(e, *hit, e.watch_hits.front());
            // Execution goes on at a breakpoint: that one has been reached too.
            if (e.points_hit.size() > 1) breakpoint_line(e.points_hit[1]);
            break;
        case StopCause::max_steps:
            line("--max-steps reached after " + instructions(e.count) +
                 ": the program stops with status 3");
            break;
        case StopCause::started:
            line("started at " + where(pc));
            break;
        case StopCause::limit:
            line("limit reached after " + instructions(e.count));
            break;
        case StopCause::interrupted:
            line("interrupted");
            break;
        case StopCause::other:
            line(tabrun::stop_reason_name(e.stop.reason));
            break;
        case StopCause::refused:
            line(e.message);
            break;
        case StopCause::ended:
            if (!e.message.empty()) line(e.message);
            line(std::string(tabrun::stop_reason_name(e.stop.reason)) +
                 ": the program ended with status " + std::to_string(e.stop.status));
            break;
        case StopCause::history_start:
            line("no more history: the recording starts here");
            break;
        case StopCause::called_from:
            line("called from " + where(e.stop.pc));
            break;
        // goto and restart share this cause, and the motion decides what count means: a checkpoint
        // number after restart, otherwise an instruction number.
        case StopCause::arrived:
            if (e.motion == tabrun::Motion::restart) {
                line("checkpoint " + std::to_string(e.count) + " restored");
            } else {
                line("at instruction " + std::to_string(e.count));
            }
            break;
        case StopCause::silent:
            break;
    }
    if (!silent) show_location(e.last_instruction);
    if (hit == nullptr) return true;
    bool go_on = false;
    // The commands "silent", "info checkpoints", "continue" run from index 1: the list is printed,
    // then go_on is set and the result is false. Whatever follows "continue" is not run.
    for (std::size_t i = silent ? 1 : 0; i < hit->commands.size(); ++i) {
        const std::vector<std::string> words = split_words(hit->commands[i]);
        const std::optional<std::string> name = command_name(words.empty() ? "" : words[0]);
        // "continue" is noted rather than executed, so report resumes in its own loop. Executing
        // it would nest another report inside this one for each hit.
        if (name && *name == "continue") {
            go_on = true;
            break;
        }
        execute(hit->commands[i]);
        if (core_.ended()) break;
    }
    out_.flush();
    // A program that ended during the commands cannot be resumed, so "continue" is then ignored.
    return !go_on || core_.ended();
}

void Session::report(const tabrun::Result<StopEvent>& event) {
    if (!event) return error(event.error);
    // The commands of a point may run the program: each stop is kept until
    // its own commands are done.
    StopEvent e = *event;
    // report_stop keeps a pointer into the event it is given. A command that moves the machine
    // enters report again and overwrites last_event_, so the loop works on its local copy.
    last_event_ = e;
    while (!report_stop(e)) {
        const tabrun::Result<StopEvent> next = core_.resume();
        if (!next) return error(next.error);
        e = *next;
        last_event_ = e;
    }
}

void Session::check_trace_file() {
    if (trace_file_output_ == nullptr) return;
    // Flushing comes first because buffered text can fail only when it is written out; failed()
    // asked earlier could miss it.
    trace_file_output_->flush();
    if (!trace_file_output_->failed()) return;
    error("trace file \"" + trace_file_name_ + "\": write error; trace off");
    // The flags are saved before they are zeroed, or the choice of what to trace would be lost.
    if (machine_.state().trace_flags != 0) trace_flags_ = machine_.state().trace_flags;
    machine_.state().trace_flags = 0;
    close_trace_file();
}

// Takes over the FILE, which close_trace_file later closes. Any earlier trace file is closed
// first, before its members are overwritten.
void Session::open_trace_file(std::FILE* file, const std::string& name) {
    close_trace_file();
    trace_file_ = file;
    trace_file_name_ = name;
    trace_file_output_ = std::make_unique<tabrun::FileOutput>(file);
    machine_.set_trace_output(trace_file_output_.get());
}

// The order matters: the machine lets go of the output, the output lets go of the FILE, and only
// then is the FILE closed. The null pointer left behind makes a second call harmless to the file.
void Session::close_trace_file() {
    machine_.set_trace_output(nullptr);
    trace_file_output_.reset();
    if (trace_file_ != nullptr) std::fclose(trace_file_);
    trace_file_ = nullptr;
}

std::vector<std::string> Session::complete(std::string_view line) const {
    const std::vector<std::string> words = split_words(line);
    // "goto " starts a new word, so everything matches the empty prefix; "goto ma" completes "ma".
    const bool new_word = line.empty() || line.back() == ' ' || line.back() == '\t';
    std::vector<std::string> found = complete_command(line);
    // The command name itself, and anything complete_command found, is answered from the command
    // table alone; labels and files are offered only past that point.
    if (words.empty() || (words.size() == 1 && !new_word) || !found.empty()) return found;
    const std::string prefix = new_word ? std::string() : words.back();
    const auto add = [&](const std::string& name) {
        if (name.starts_with(prefix) &&
            std::find(found.begin(), found.end(), name) == found.end()) {
            found.push_back(name);
        }
    };
    for (const tabrun::SymbolEntry& label : symbols().by_address()) add(label.name);
    if (const tabrun::DebugInfo* info = core_.source()) {
        for (const std::string& file : info->files) {
            add(std::filesystem::path(file).filename().string() + ":");
        }
    }
    // File names, for trace on FILE and the like.
    const std::filesystem::path typed(prefix);
    const std::filesystem::path dir = typed.has_parent_path() ? typed.parent_path() : ".";
    std::error_code error;
    // The error_code forms make a missing or unreadable directory give no names instead of
    // throwing.
    for (std::filesystem::directory_iterator it(dir, error), end; !error && it != end;
         it.increment(error)) {
        // The typed directory is kept in the name so that it still matches the prefix: "out/tr"
        // can find "out/trace.txt". With no directory typed, the "." searched is left out.
        std::string name =
            (typed.has_parent_path() ? dir / it->path().filename() : it->path().filename())
                .string();
        // The slash lets the next completion go on inside the directory.
        if (it->is_directory(error)) name += '/';
        add(name);
    }
    std::sort(found.begin(), found.end());
    return found;
}

struct SessionCommands {
    // Each row's synopses and help lines side by side, one pair a line.
    static void show_help(Session& s, const CommandRow& row) {
        std::string_view synopsis = row.synopsis;
        std::string_view help = row.help;
        std::string_view alias = row.aliases;
        // Only the first alias is shown: "q exit" gives "q".
        alias = alias.substr(0, alias.find(' '));
        bool first = true;
        while (!synopsis.empty() || !help.empty()) {
            const std::string_view left = synopsis.substr(0, synopsis.find('\n'));
            const std::string_view right = help.substr(0, help.find('\n'));
            std::string text(left);
            // Help text starts at column 22 for synopses of up to 20 characters: "quit" gets 18
            // spaces, "help [COMMAND]" 8. Longer ones get two spaces and push the help to the
            // right.
            text.append(text.size() < 20 ? 22 - text.size() : 2, ' ');
            if (first && !alias.empty()) text.append(alias).append(": ");
            text.append(right);
            s.line(text);
            first = false;
            // The extra 1 steps over the newline; min covers the last line, which has none, as
            // remove_prefix must not go past the end. A side that runs out first stays blank while
            // the other goes on.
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
                // The added space keeps the match to whole words: "info" finds "info record" but
                // not a command that merely begins with those letters.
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
