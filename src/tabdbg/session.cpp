#include "tabdbg/session.hpp"

#include <algorithm>
#include <cinttypes>
#include <filesystem>
#include <set>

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
    base_r_ = machine_.state().r;
    refresh_symbols();
}

Session::~Session() { close_trace_file(); }

void Session::interrupt() noexcept {
    interrupted_.store(true);
    if (running_.load()) machine_.interrupt();
}

// The flag is set before running_ is read here, and read after running_ is
// set where a run starts: one side always sees the other.
void Session::leave() noexcept {
    leaving_.store(true);
    interrupt();
}

void Session::error(const std::string& message) {
    failed_ = true;
    warn(message);
}

void Session::warn(const std::string& message) {
    out_.flush();
    err_.write_line(message);
    err_.flush();
}

void Session::line(const std::string& text) { out_.write_line(text); }

NameLookup Session::names() const {
    NameLookup names;
    names.symbols = &symbols_;
    names.source_line = [this](std::string_view file, std::uint32_t line) {
        return source_address(file, line);
    };
    return names;
}

ArgContext Session::argument_context() const {
    ArgContext context{names(), &machine_.state(), {}, {}};
    if (const std::optional<std::uint32_t> file = current_file()) {
        context.current_line = [this, file = *file](std::uint32_t line) {
            return line_address(file, line);
        };
        context.current_file = file_name(*file);
    }
    return context;
}

void Session::refresh_symbols() {
    if (label_count_ == machine_.labels().size() && label_count_ != 0) return;
    symbols_ = Symbols(machine_.labels());
    label_count_ = machine_.labels().size();
    // The constants, as the debug information knows them, or else as the
    // hex sources' lines do (".equ:"). A hex source's constant stays a place
    // when a load stored bytes at its value: tabasm's hex output defines
    // every label with ".equ:" at its top.
    std::set<std::pair<std::string, std::int64_t>> constants;
    const tabrun::DebugInfo& info = debug_ ? *debug_ : machine_.source_lines();
    for (const tabrun::DebugSymbol& symbol : info.symbols) {
        if (symbol.kind != tabrun::SymbolKind::constant) continue;
        if (!debug_ && symbol.value >= 0 &&
            symbol.value < static_cast<std::int64_t>(tabrun::memory_size) &&
            machine_.loaded().test(static_cast<std::size_t>(symbol.value))) {
            continue;
        }
        constants.emplace(symbol.name, symbol.value);
    }
    std::vector<tabrun::SymbolEntry> places;
    for (const tabrun::SymbolEntry& label : machine_.labels()) {
        if (!constants.contains({label.name, label.value})) places.push_back(label);
    }
    places_ = Symbols(places);
}

bool Session::execute(std::string_view text) {
    interrupted_.store(leaving_.load());
    failed_ = false;
    if (!collecting_.empty()) {
        // The body of "commands", up to "end".
        const std::vector<std::string> words = split_words(text);
        if (words.size() == 1 && lower(words[0]) == "end") {
            for (const int number : collecting_) {
                if (Point* p = find_point(number)) p->commands = collected_;
            }
            collecting_.clear();
            collected_.clear();
        } else if (!words.empty()) {
            collected_.emplace_back(text);
        }
        return true;
    }
    refresh_symbols();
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
    if (found->row->handler == nullptr) {  // quit
        out_.flush();
        return false;
    }
    found->row->handler(*this, *args);
    refresh_symbols();
    out_.flush();
    return true;
}

Session::Point* Session::point_at(std::uint16_t address) {
    for (Point& p : points_) {
        if (!p.is_watch() && p.enabled && p.address == address) return &p;
    }
    return nullptr;
}

std::optional<int> Session::breakpoint_number(std::uint16_t address) const {
    for (const Point& p : points_) {
        if (p.kind == Point::Kind::breakpoint && p.address == address) return p.number;
    }
    return std::nullopt;
}

Session::Point* Session::find_point(int number) {
    for (Point& p : points_) {
        if (p.number == number) return &p;
    }
    return nullptr;
}

// --- running -----------------------------------------------------------------------------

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

void Session::prepare_limits() {
    if (!limits_ready_) {
        // The map of breakpoints is made once for each change of them, not
        // for every run: commands that run many times (finish, next over a
        // recursion, a condition that is false) pay for it once.
        limits_.breakpoints = {};
        limits_.watches.clear();
        watch_numbers_.clear();
        for (const Point& p : points_) {
            if (!p.enabled) continue;
            if (p.is_watch()) {
                limits_.watches.push_back(p.range);
                watch_numbers_.push_back(p.number);
            } else {
                limits_.breakpoints.set(p.address);
            }
        }
        limits_ready_ = true;
    }
}

tabrun::RunLimits Session::point_limits() {
    prepare_limits();
    tabrun::RunLimits limits;
    limits.breakpoints = limits_.breakpoints;
    limits.watches = limits_.watches;
    return limits;
}

void Session::state_changed() {
    if (recorder_ == nullptr) return;
    recorder_->machine_changed();
    ended_at_history_end_ = false;
}

Stop Session::run(std::uint64_t steps, const std::vector<std::uint16_t>& extra) {
    prepare_limits();
    std::vector<std::uint16_t> added;
    for (const std::uint16_t a : extra) {
        if (!limits_.breakpoints.contains(a)) {
            limits_.breakpoints.set(a);
            added.push_back(a);
        }
    }
    limits_.max_steps = std::min(steps, max_steps_ - total_steps_);
    limits_.profile = profiling_ ? &profile_->counts : nullptr;
    limits_.recorder = recorder_.get();
    running_.store(true);
    // An interrupt that came before the run had started.
    if (interrupted_.load() || leaving_.load()) machine_.interrupt();
    Stop stop = machine_.run(limits_);
    running_.store(false);
    check_trace_file();
    for (const std::uint16_t a : added) limits_.breakpoints.clear(a);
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

// The watched bytes as the access found them: where the instruction wrote
// one, the value before; elsewhere what it holds now.
std::vector<std::uint8_t> Session::watched_before(const Point& p, const Stop& stop) const {
    const tabrun::Watch& r = p.range;
    const std::uint8_t* now =
        (r.iram ? machine_.state().iram : machine_.state().memory.get()) + r.start;
    std::vector<std::uint8_t> before(now, now + r.length);
    // The first access of a byte found what it held before the instruction.
    for (auto hit = stop.watch_hits.rbegin(); hit != stop.watch_hits.rend(); ++hit) {
        if (hit->iram == r.iram && hit->address >= r.start && hit->address - r.start < r.length) {
            before[hit->address - r.start] = hit->write ? hit->old_value : hit->value;
        }
    }
    return before;
}

AccessValues Session::access_values(const Point& p, const Stop& stop) const {
    AccessValues v;
    if (p.reg) {
        // A register's value, in both bytes of a pair.
        const std::vector<std::uint8_t> before = watched_before(p, stop);
        const std::uint8_t* now = machine_.state().iram + p.range.start;
        v.old_value = before[0];
        v.new_value = now[0];
        if (register_width(*p.reg) == 2) {
            v.old_value |= before[1] << 8;
            v.new_value |= now[1] << 8;
        }
        return v;
    }
    // A range's: the byte of the watch's first access.
    for (const tabrun::WatchHit& hit : stop.watch_hits) {
        if (hit.watch != stop.watch) continue;
        v.old_value = hit.old_value;
        v.new_value = hit.value;
        break;
    }
    return v;
}

bool Session::condition_holds(const Point& p, const AccessValues* values) {
    if (!p.condition) return true;
    const Result<std::int64_t> v = p.condition->evaluate(machine_.state(), values);
    if (v) return *v != 0;
    // A condition that cannot be evaluated stops, as gdb's does.
    warn("error in the condition of " + std::to_string(p.number) + ": " + v.error);
    return true;
}

bool Session::triggers(Point& p, const Stop& stop) {
    if (p.condition) {
        AccessValues access;
        const AccessValues* values = nullptr;
        if (p.is_watch()) {
            access = access_values(p, stop);
            values = &access;
        }
        if (!condition_holds(p, values)) return false;
    }
    ++p.hits;
    if (p.ignore > 0) {
        --p.ignore;
        return false;
    }
    if (p.kind == Point::Kind::dprintf) {
        const Result<std::string> text = format_text(p.format, p.format_args);
        if (!out_.at_line_start()) out_.put('\n');
        if (text) {
            out_.write(*text);
        } else {
            warn(text.error);
        }
        return false;
    }
    return true;
}

Stop Session::resume(std::uint64_t steps, const std::vector<std::uint16_t>& extra) {
    hit_ = nullptr;
    std::uint64_t done = 0;
    for (;;) {
        Stop stop = run(steps - done, extra);
        done += stop.steps;
        stop.steps = done;
        Point* p = nullptr;
        bool at_extra = false;
        if (stop.reason == StopReason::breakpoint) {
            p = point_at(stop.pc);
            at_extra = std::find(extra.begin(), extra.end(), stop.pc) != extra.end();
        } else if (stop.reason == StopReason::watch) {
            p = find_point(watch_numbers_[stop.watch]);
        }
        if (p == nullptr || triggers(*p, stop)) {
            hit_ = p;
            return stop;
        }
        // The same instruction may have tripped other watches, each listed
        // with its accesses.
        if (stop.reason == StopReason::watch) {
            std::vector<std::size_t> tried = {stop.watch};
            for (const tabrun::WatchHit& hit : stop.watch_hits) {
                if (std::find(tried.begin(), tried.end(), hit.watch) != tried.end()) continue;
                tried.push_back(hit.watch);
                Point* other = find_point(watch_numbers_[hit.watch]);
                stop.watch = hit.watch;
                if (other != nullptr && triggers(*other, stop)) {
                    hit_ = other;
                    return stop;
                }
            }
        }
        if (at_extra) return stop;  // where the command was going, whatever the point says
        if (done >= steps || interrupted_.load()) {
            Stop limit;
            limit.reason =
                interrupted_.exchange(false) ? StopReason::interrupted : StopReason::step_limit;
            limit.pc = machine_.state().pc;
            limit.steps = done;
            return limit;
        }
    }
}

void Session::show_trace_line() {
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

void Session::show_location() {
    list_next_ = 0;  // "list" shows the place of the stop
    show_source_line(machine_.state().pc);
    show_trace_line();
    show_register_line();
    show_displays();
}

bool Session::report_stop(const Stop& stop, Purpose purpose, std::uint64_t steps_asked) {
    // A stop's message begins on a line of its own, whatever the program
    // wrote before it.
    if (!out_.at_line_start()) out_.put('\n');
    const std::uint16_t pc = machine_.state().pc;
    Point* hit = hit_;
    hit_ = nullptr;
    // A stop that came without resume (a run backwards) names its point by
    // where it is.
    if (hit == nullptr && purpose == Purpose::run) {
        if (stop.reason == StopReason::watch && stop.watch < watch_numbers_.size()) {
            hit = find_point(watch_numbers_[stop.watch]);
        } else if (stop.reason == StopReason::breakpoint) {
            hit = point_at(pc);
        }
    }
    const bool silent = hit != nullptr && !hit->commands.empty() &&
                        lower(split_words(hit->commands.front()).front()) == "silent";
    const auto breakpoint_line = [&](const Point& p) {
        line(std::string(p.temporary ? "temporary breakpoint " : "breakpoint ") +
             std::to_string(p.number) + " at " + where(pc));
    };
    switch (stop.reason) {
        case StopReason::breakpoint:
            if (hit != nullptr) {
                if (!silent) breakpoint_line(*hit);
            } else if (purpose == Purpose::until) {
                line("reached " + where(pc));
            } else if (purpose == Purpose::next) {
                line("step done");
            } else if (purpose == Purpose::finish) {
                line("returned to " + where(pc));
            }
            break;
        case StopReason::watch: {
            if (hit == nullptr || silent) break;
            const tabrun::Watch& r = hit->range;
            std::string name = describe_range(r, places_);
            if (hit->reg) name = std::string("$") + register_name(*hit->reg);
            line(std::string(watch_command(r.kind)) + " " + std::to_string(hit->number) + ": " +
                 name);
            // The instruction that made the access with its source line, then
            // the bytes, then where execution goes on (the lines below).
            const tabrun::DecodedInstruction d =
                tabrun::decode(machine_.state().memory.get(), stop.access_pc, &places_);
            const char* verb = "read by ";
            for (const tabrun::WatchHit& h : stop.watch_hits) {
                if (h.watch != stop.watch || !h.write) continue;
                verb = h.value != h.old_value ? "changed by " : "written by ";
                if (h.value != h.old_value) break;
            }
            line(verb + d.text);
            show_source_line(stop.access_pc);
            const std::vector<std::uint8_t> before = watched_before(*hit, stop);
            const std::uint8_t* now =
                (r.iram ? machine_.state().iram : machine_.state().memory.get()) + r.start;
            std::string old_bytes = "old:";
            std::string new_bytes = "new:";
            for (std::size_t i = 0; i < before.size(); ++i) {
                old_bytes.append(1, ' ').append(hex2(before[i]));
                new_bytes.append(1, ' ').append(hex2(now[i]));
            }
            line(old_bytes);
            line(new_bytes);
            // Execution goes on at a breakpoint: that one has been reached too.
            if (Point* at = point_at(pc); at != nullptr && at->kind == Point::Kind::breakpoint) {
                Stop there = stop;
                there.reason = StopReason::breakpoint;
                if (triggers(*at, there)) breakpoint_line(*at);
            }
            break;
        }
        case StopReason::step_limit:
            if (total_steps_ >= max_steps_) {
                line("--max-steps reached after " + instructions(total_steps_) +
                     ": the program stops with status 3");
            } else if (purpose == Purpose::step) {
                line("step done");
            } else if (purpose == Purpose::start) {
                line("started at " + where(pc));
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
    if (!silent) show_location();
    if (hit == nullptr) return true;
    const int number = hit->number;
    const std::vector<std::string> commands = hit->commands;
    if (hit->temporary) {
        std::erase_if(points_, [&](const Point& p) { return p.number == number; });
        points_changed();
    }
    bool go_on = false;
    for (std::size_t i = silent ? 1 : 0; i < commands.size(); ++i) {
        const std::vector<std::string> words = split_words(commands[i]);
        const std::optional<std::string> name = command_name(words.empty() ? "" : words[0]);
        if (name && *name == "continue") {
            go_on = true;
            break;
        }
        execute(commands[i]);
        if (ended_) break;
    }
    out_.flush();
    return !go_on || ended_;
}

void Session::finish_command(Stop stop, Purpose purpose, std::uint64_t steps_asked) {
    while (!report_stop(stop, purpose, steps_asked)) {
        if (!can_run()) return;
        stop = resume(budget());
        purpose = Purpose::run;
        steps_asked = budget();
    }
}

Result<std::string> Session::format_text(
    const std::string& format, const std::vector<std::shared_ptr<const Expression>>& args) {
    std::string out;
    std::size_t next = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        const char c = format[i];
        if (c == '\\' && i + 1 < format.size()) {
            const char e = format[++i];
            out += e == 'n' ? '\n' : e == 't' ? '\t' : e;
            continue;
        }
        if (c != '%') {
            out += c;
            continue;
        }
        // %[-0][width](d i u x X o c %)
        std::size_t j = i + 1;
        std::string directive = "%";
        while (j < format.size() && (format[j] == '-' || format[j] == '0'))
            directive += format[j++];
        while (j < format.size() && format[j] >= '0' && format[j] <= '9' && directive.size() < 4) {
            directive += format[j++];
        }
        if (j == format.size()) return Result<std::string>::fail("printf: the format ends in %");
        const char conversion = format[j];
        i = j;
        if (conversion == '%') {
            out += '%';
            continue;
        }
        if (std::string_view("diuxXoc").find(conversion) == std::string_view::npos) {
            return Result<std::string>::fail(std::string("printf: no conversion %") + conversion +
                                             "; there are %d %i %u %x %X %o %c");
        }
        if (next >= args.size()) {
            return Result<std::string>::fail("printf: too few arguments for the format");
        }
        const Result<std::int64_t> v = args[next++]->evaluate(machine_.state());
        if (!v) return Result<std::string>::fail(v.error);
        char text[80];
        if (conversion == 'c') {
            directive += 'c';
            std::snprintf(text, sizeof text, directive.c_str(), static_cast<int>(*v & 0xFF));
        } else if (conversion == 'd' || conversion == 'i') {
            directive += PRId64;
            std::snprintf(text, sizeof text, directive.c_str(), *v);
        } else {
            directive += conversion == 'u'   ? PRIu64
                         : conversion == 'o' ? PRIo64
                         : conversion == 'x' ? PRIx64
                                             : PRIX64;
            std::snprintf(text, sizeof text, directive.c_str(), static_cast<std::uint64_t>(*v));
        }
        out += text;
    }
    if (next < args.size())
        return Result<std::string>::fail("printf: too many arguments for the format");
    return {out, {}};
}

void Session::check_trace_file() {
    if (trace_file_output_ == nullptr) return;
    trace_file_output_->flush();
    if (!trace_file_output_->failed()) return;
    error("trace file \"" + trace_file_name_ + "\": write error; trace off");
    if (machine_.state().trace_flags != 0) trace_flags_ = machine_.state().trace_flags;
    machine_.state().trace_flags = 0;
    close_trace_file();
}

void Session::close_trace_file() {
    machine_.set_trace_output(nullptr);
    trace_file_output_.reset();
    if (trace_file_ != nullptr) std::fclose(trace_file_);
    trace_file_ = nullptr;
}

std::vector<std::string> Session::complete(std::string_view line) const {
    const std::vector<std::string> words = split_words(line);
    const bool new_word = line.empty() || line.back() == ' ' || line.back() == '\t';
    std::vector<std::string> found = complete_command(line);
    if (words.empty() || (words.size() == 1 && !new_word) || !found.empty()) return found;
    const std::string prefix = new_word ? std::string() : words.back();
    const auto add = [&](const std::string& name) {
        if (name.starts_with(prefix) &&
            std::find(found.begin(), found.end(), name) == found.end()) {
            found.push_back(name);
        }
    };
    for (const tabrun::SymbolEntry& label : symbols_.by_address()) add(label.name);
    if (const tabrun::DebugInfo* info = source()) {
        for (const std::string& file : info->files) {
            add(std::filesystem::path(file).filename().string() + ":");
        }
    }
    // File names, for trace on FILE and the like.
    const std::filesystem::path typed(prefix);
    const std::filesystem::path dir = typed.has_parent_path() ? typed.parent_path() : ".";
    std::error_code error;
    for (std::filesystem::directory_iterator it(dir, error), end; !error && it != end;
         it.increment(error)) {
        std::string name =
            (typed.has_parent_path() ? dir / it->path().filename() : it->path().filename())
                .string();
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
