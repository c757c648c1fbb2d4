#include "tabdbg/session.hpp"

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <map>
#include <utility>

#include "tabrun/instruction_table.hpp"
#include "tabrun/streams.hpp"
#include "tabrun/trace.hpp"

namespace tabdbg {

using tabrun::Stop;
using tabrun::StopReason;

struct Session::Profile {
    tabrun::ProfileCounts counts = {};
};

namespace {

constexpr std::uint8_t opcode_ret = 0x37;

std::string hex2(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "%02x", value & 0xFF);
    return text;
}

std::string hex4(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04x", value & 0xFFFF);
    return text;
}

// The length of a call at `op`, or 0 when it is no call: CALL and CAL, as
// the instruction table says.
int call_length(std::uint8_t op) {
    const tabrun::InstructionEntry& row = tabrun::instruction_table[op];
    const bool call =
        row.shape == tabrun::OperandShape::cal ||
        (row.shape == tabrun::OperandShape::target && std::strcmp(row.mnemonic, "CALL") == 0);
    return call ? row.length : 0;
}

// Registers that `set` and `watch iram` know, and where they live.
struct RegisterName {
    const char* name;
    int index;  // in internal RAM, or -1 for the processor's own registers
    int width;  // bytes
};

// clang-format off
constexpr RegisterName iram_registers[] = {
    {"i", tabrun::reg::I, 1}, {"j", tabrun::reg::J, 1}, {"a", tabrun::reg::A, 1},
    {"b", tabrun::reg::B, 1}, {"x", tabrun::reg::X, 2}, {"y", tabrun::reg::Y, 2},
    {"k", tabrun::reg::K, 1}, {"l", tabrun::reg::L, 1}, {"m", tabrun::reg::M, 1},
    {"n", tabrun::reg::N, 1}, {"porta", tabrun::reg::port_a, 1},
    {"portb", tabrun::reg::port_b, 1}, {"portf", tabrun::reg::port_f, 1},
    {"portc", tabrun::reg::port_c, 1},
};
// clang-format on

// "memory 3000-300f count", "iram 02": a watched range as the user reads it.
std::string describe_range(const tabrun::Watch& r, const Symbols& symbols) {
    const unsigned last = r.start + r.length - 1u;
    if (r.iram) return "iram " + hex2(r.start) + (r.length > 1 ? "-" + hex2(last) : "");
    std::string text = "memory " + hex4(r.start) + (r.length > 1 ? "-" + hex4(last) : "");
    const std::string place = symbols.describe(r.start);
    if (place != hex4(r.start)) text += " (" + place + ")";
    return text;
}

// "1 instruction", "5 instructions".
std::string instructions(std::uint64_t n) {
    return std::to_string(n) + (n == 1 ? " instruction" : " instructions");
}

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

const RegisterName* find_iram_register(std::string_view word) {
    const std::string name = lower(word);
    for (const RegisterName& r : iram_registers) {
        if (name == r.name) return &r;
    }
    return nullptr;
}

// An index of internal RAM: a register name or a hex number up to ff.
std::optional<std::uint8_t> parse_iram_index(std::string_view word) {
    if (const RegisterName* r = find_iram_register(word)) {
        return static_cast<std::uint8_t>(r->index);
    }
    const std::optional<std::uint16_t> n = tabrun::parse_strict_hex_number(word);
    if (!n || *n > 0xFF) return std::nullopt;
    return static_cast<std::uint8_t>(*n);
}

std::optional<std::uint8_t> parse_byte(std::string_view word) {
    const std::optional<std::uint16_t> n = tabrun::parse_strict_hex_number(word);
    if (!n || *n > 0xFF) return std::nullopt;
    return static_cast<std::uint8_t>(*n);
}

// clang-format off
constexpr const char* help_lines[] = {
    "break [ADDR]          b: a breakpoint at ADDR (a label, label+offset or hex), or at pc",
    "delete [N...]         d: delete breakpoints and watches N, or all of them",
    "info breakpoints      breakpoints and watches, with their hit counts",
    "watch ADDR [LEN]      stop after an instruction changes LEN bytes of memory at ADDR",
    "watch iram IDX [LEN]  the same for internal RAM (IDX a hex index or A, B, X, ...)",
    "step [N]              s: execute N instructions (1)",
    "next                  n: one instruction, a CALL or CAL with its whole subroutine",
    "finish                run until the current subroutine returns",
    "until ADDR            run until pc reaches ADDR",
    "continue              c: run until a breakpoint, a watch, the limit or the end",
    "info registers        regs: the registers, the flags and the trace line at pc",
    "x ADDR [LEN]          LEN bytes of memory (16) in hex and as text",
    "iram                  internal RAM with the register names",
    "set REG VALUE         a register (A B I J K L M N X Y P Q R DP PC) or flag (C Z)",
    "set mem ADDR BYTE...  bytes of memory; set iram IDX BYTE... bytes of internal RAM",
    "disassemble [ADDR] [N]  disas: N instructions (8) at ADDR, or around pc (=>)",
    "labels                the labels of the loaded hex sources",
    "trace on [FILE]       the trace of tabrun -t, to standard output or FILE; trace off",
    "profile on|off|show [N]  count instructions per address; show the N hottest (20)",
    "limit [N]             stop continue and the like after N instructions; limit 0: none",
    "help [COMMAND]        this list, or the line on one command",
    "quit                  q: end, with the program's status (0 while it has not ended)",
};
// clang-format on

}  // namespace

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
    out_.flush();
    err_.write_line(message);
    err_.flush();
}

void Session::line(const std::string& text) { out_.write_line(text); }

void Session::refresh_symbols() {
    if (label_count_ == machine_.labels().size() && label_count_ != 0) return;
    symbols_ = Symbols(machine_.labels());
    label_index_ = tabrun::LabelIndex(machine_.labels());
    label_count_ = machine_.labels().size();
}

bool Session::execute(std::string_view text) {
    interrupted_.store(false);
    refresh_symbols();
    const Result<Command> read = read_command(text);
    if (!read) {
        error(read.error);
        return true;
    }
    const Command& c = *read;
    switch (c.kind) {
        case CommandKind::none:
            break;
        case CommandKind::break_point:
            do_break(c);
            break;
        case CommandKind::delete_points:
            do_delete(c);
            break;
        case CommandKind::info_breakpoints:
            do_info_breakpoints();
            break;
        case CommandKind::info_registers:
            do_registers();
            break;
        case CommandKind::watch:
            do_watch(c);
            break;
        case CommandKind::step:
            do_step(c);
            break;
        case CommandKind::next:
            do_next();
            break;
        case CommandKind::finish:
            do_finish();
            break;
        case CommandKind::until:
            do_until(c);
            break;
        case CommandKind::continue_run:
            do_continue();
            break;
        case CommandKind::examine:
            do_examine(c);
            break;
        case CommandKind::iram:
            do_iram();
            break;
        case CommandKind::set:
            do_set(c);
            break;
        case CommandKind::disassemble:
            do_disassemble(c);
            break;
        case CommandKind::labels:
            do_labels();
            break;
        case CommandKind::trace:
            do_trace(c);
            break;
        case CommandKind::profile:
            do_profile(c);
            break;
        case CommandKind::limit:
            do_limit(c);
            break;
        case CommandKind::help:
            do_help(c);
            break;
        case CommandKind::quit:
            out_.flush();
            return false;
    }
    refresh_symbols();
    out_.flush();
    return true;
}

// --- breakpoints and watches -------------------------------------------------------------

void Session::do_break(const Command& c) {
    std::uint16_t address = machine_.state().pc;
    if (!c.args.empty()) {
        const Result<std::uint16_t> parsed = parse_address(c.args[0], symbols_);
        if (!parsed) return error(parsed.error);
        address = *parsed;
    }
    for (const Point& p : points_) {
        if (!p.is_watch && p.address == address) {
            return error("breakpoint " + std::to_string(p.number) + " is already at " +
                         where(address));
        }
    }
    Point p{next_number_++, false, {}, address};
    points_.push_back(p);
    const std::string place = where(address);
    line("breakpoint " + std::to_string(p.number) + " at " + place +
         (place == hex4(address) ? "" : " (" + hex4(address) + ")"));
}

void Session::do_delete(const Command& c) {
    std::vector<int> numbers;
    for (const std::string& arg : c.args) {
        const std::optional<std::uint64_t> n = parse_count(arg);
        const bool known = n && std::any_of(points_.begin(), points_.end(), [&](const Point& p) {
                               return static_cast<std::uint64_t>(p.number) == *n;
                           });
        if (!known) return error("no breakpoint or watch number " + arg);
        numbers.push_back(static_cast<int>(*n));
    }
    if (numbers.empty()) {
        points_.clear();
        return;
    }
    std::erase_if(points_, [&](const Point& p) {
        return std::find(numbers.begin(), numbers.end(), p.number) != numbers.end();
    });
}

void Session::do_info_breakpoints() {
    if (points_.empty()) return line("no breakpoints or watches");
    line("Num  Type        Where                          Hits");
    for (const Point& p : points_) {
        std::string place;
        if (p.is_watch) {
            place = describe_range(p.range, symbols_);
        } else {
            place = where(p.address);
            if (place != hex4(p.address)) place += " (" + hex4(p.address) + ")";
        }
        char row[160];
        std::snprintf(row, sizeof row, "%-4d %-11s %-30s %" PRIu64, p.number,
                      p.is_watch ? "watch" : "breakpoint", place.c_str(), p.hits);
        line(row);
    }
}

void Session::do_watch(const Command& c) {
    tabrun::Watch range;
    std::size_t at = 0;
    unsigned size = 0x10000;
    unsigned length = 1;
    if (lower(c.args[0]) == "iram") {
        if (c.args.size() < 2) return error("\"watch iram\" needs an index: watch iram IDX [LEN]");
        const std::optional<std::uint8_t> index = parse_iram_index(c.args[1]);
        if (!index) return error("bad internal RAM index \"" + c.args[1] + "\"");
        range.iram = true;
        range.start = *index;
        if (const RegisterName* r = find_iram_register(c.args[1])) length = r->width;
        size = 0x100;
        at = 2;
    } else {
        const Result<std::uint16_t> parsed = parse_address(c.args[0], symbols_);
        if (!parsed) return error(parsed.error);
        range.start = *parsed;
        at = 1;
    }
    if (c.args.size() > at + 1) return error("\"watch\" takes an address and a length");
    if (c.args.size() == at + 1) {
        const std::optional<std::uint64_t> n = parse_count(c.args[at]);
        if (!n || *n == 0) return error("bad length \"" + c.args[at] + "\" (a decimal count)");
        if (range.start + *n > size) {
            return error(std::string("the range runs past the end of ") +
                         (range.iram ? "internal RAM (ff)" : "memory (ffff)"));
        }
        length = static_cast<unsigned>(*n);
    }
    range.length = static_cast<std::uint16_t>(length);
    Point p{next_number_++, true, range, 0};
    points_.push_back(p);
    line("watch " + std::to_string(p.number) + ": " + describe_range(range, symbols_));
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

Stop Session::run(std::uint64_t steps, std::optional<std::uint16_t> extra) {
    tabrun::RunLimits limits;
    limits.max_steps = std::min(steps, max_steps_ - total_steps_);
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
    if (extra) limits.breakpoints.set(*extra);
    if (profiling_) limits.profile = &profile_->counts;
    running_.store(true);
    Stop stop = machine_.run(limits);
    running_.store(false);
    total_steps_ += stop.steps;
    if (stop.ended()) {
        ended_ = true;
        status_ = stop.status;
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

void Session::do_step(const Command& c) {
    std::uint64_t n = 1;
    if (!c.args.empty()) {
        const std::optional<std::uint64_t> parsed = parse_count(c.args[0]);
        if (!parsed || *parsed == 0) {
            return error("bad count \"" + c.args[0] + "\" (a decimal number from 1)");
        }
        n = *parsed;
    }
    if (!can_run()) return;
    report(run(n), Purpose::step, n);
}

// Whether a stop of a run toward `target` at the stack level `r` ends a
// next or finish: anything but reaching the target deeper in a recursion.
namespace {
bool deeper_at_target(const Stop& stop, std::uint16_t target, std::uint8_t r_now, std::uint8_t r) {
    return stop.reason == StopReason::breakpoint && stop.pc == target && r_now != r;
}
}  // namespace

void Session::do_next() {
    if (!can_run()) return;
    const tabrun::MachineState& state = machine_.state();
    const int length = call_length(state.memory[state.pc]);
    if (length == 0) return report(run(1), Purpose::step, 1);
    // Over the call: to its return address, at the same stack level.
    const auto target = static_cast<std::uint16_t>(state.pc + length);
    const std::uint8_t r = state.r;
    const std::uint64_t budget = limit_ != 0 ? limit_ : tabrun::no_step_limit;
    std::uint64_t done = 0;
    for (;;) {
        const Stop stop = run(budget - done, target);
        done += stop.steps;
        const bool user_point = std::any_of(points_.begin(), points_.end(), [&](const Point& p) {
            return !p.is_watch && p.address == stop.pc;
        });
        if (deeper_at_target(stop, target, state.r, r) && !user_point && !interrupted_.load()) {
            continue;
        }
        const bool arrived =
            stop.reason == StopReason::breakpoint && stop.pc == target && state.r == r;
        return report(stop, arrived ? Purpose::next : Purpose::run, budget);
    }
}

void Session::do_finish() {
    if (!can_run()) return;
    const tabrun::MachineState& state = machine_.state();
    const std::uint8_t r = state.r;
    const std::uint64_t budget = limit_ != 0 ? limit_ : tabrun::no_step_limit;
    std::uint64_t done = 0;
    for (;;) {
        if (interrupted_.exchange(false)) {
            Stop stop;
            stop.reason = StopReason::interrupted;
            stop.pc = state.pc;
            return report(stop, Purpose::run, budget);
        }
        const std::uint8_t op = state.memory[state.pc];
        const int length = call_length(op);
        if (length != 0) {
            // A call inside the subroutine runs whole, as with next.
            const auto target = static_cast<std::uint16_t>(state.pc + length);
            const std::uint8_t level = state.r;
            Stop stop;
            do {
                stop = run(budget - done, target);
                done += stop.steps;
            } while (deeper_at_target(stop, target, state.r, level) && !interrupted_.load() &&
                     done < budget);
            const bool arrived =
                stop.reason == StopReason::breakpoint && stop.pc == target && state.r == level;
            if (!arrived) return report(stop, Purpose::run, budget);
            const bool user_point =
                std::any_of(points_.begin(), points_.end(),
                            [&](const Point& p) { return !p.is_watch && p.address == stop.pc; });
            if (user_point) return report(stop, Purpose::run, budget);
        } else {
            const Stop stop = run(1);
            done += stop.steps;
            // The stack wraps within internal RAM: above is a signed distance.
            const auto popped = static_cast<std::int8_t>(state.r - r);
            if (op == opcode_ret && popped > 0 &&
                (stop.reason == StopReason::step_limit || stop.reason == StopReason::breakpoint) &&
                stop.steps == 1) {
                line("returned to " + where(state.pc));
                return show_trace_line();
            }
            if (stop.reason != StopReason::step_limit || ended_) {
                return report(stop, Purpose::run, budget);
            }
        }
        if (done >= budget) {
            Stop stop;
            stop.reason = StopReason::step_limit;
            stop.pc = state.pc;
            return report(stop, Purpose::run, budget);
        }
    }
}

void Session::do_until(const Command& c) {
    const Result<std::uint16_t> parsed = parse_address(c.args[0], symbols_);
    if (!parsed) return error(parsed.error);
    if (!can_run()) return;
    const std::uint64_t budget = limit_ != 0 ? limit_ : tabrun::no_step_limit;
    const Stop stop = run(budget, *parsed);
    const bool arrived = stop.reason == StopReason::breakpoint && stop.pc == *parsed;
    report(stop, arrived ? Purpose::until : Purpose::run, budget);
}

void Session::do_continue() {
    if (!can_run()) return;
    const std::uint64_t budget = limit_ != 0 ? limit_ : tabrun::no_step_limit;
    report(run(budget), Purpose::run, budget);
}

// --- looking and changing ----------------------------------------------------------------

void Session::do_registers() {
    const tabrun::MachineState& s = machine_.state();
    const auto r = [&](const char* name, std::uint8_t index) {
        return std::string(name) + "=" + hex2(s.iram[index]);
    };
    line(r("A", tabrun::reg::A) + " " + r("B", tabrun::reg::B) + " " + r("I", tabrun::reg::I) +
         " " + r("J", tabrun::reg::J) + " " + r("K", tabrun::reg::K) + " " +
         r("L", tabrun::reg::L) + " " + r("M", tabrun::reg::M) + " " + r("N", tabrun::reg::N) +
         " X=" + hex4(tabrun::pair(s, tabrun::reg::X)) +
         " Y=" + hex4(tabrun::pair(s, tabrun::reg::Y)));
    std::string pc = "PC=" + hex4(s.pc);
    if (where(s.pc) != hex4(s.pc)) pc += " (" + where(s.pc) + ")";
    line("P=" + hex2(s.p) + " Q=" + hex2(s.q) + " R=" + hex2(s.r) + " DP=" + hex4(s.dp) + " " + pc +
         " C=" + std::to_string(s.carry) + " Z=" + std::to_string(s.zero));
    show_trace_line();
}

void Session::do_examine(const Command& c) {
    const Result<std::uint16_t> parsed = parse_address(c.args[0], symbols_);
    if (!parsed) return error(parsed.error);
    std::uint64_t length = 16;
    if (c.args.size() > 1) {
        const std::optional<std::uint64_t> n = parse_count(c.args[1]);
        if (!n || *n == 0 || *n > 0x10000) {
            return error("bad length \"" + c.args[1] + "\" (a decimal count from 1 to 65536)");
        }
        length = *n;
    }
    const std::uint8_t* memory = machine_.state().memory.get();
    for (std::uint64_t offset = 0; offset < length; offset += 16) {
        const auto address = static_cast<std::uint16_t>(*parsed + offset);
        std::string row = hex4(address);
        const std::string place = where(address);
        if (place != row) row += " <" + place + ">";
        row += ":";
        std::string text;
        for (std::uint64_t i = 0; i < 16; ++i) {
            if (offset + i < length) {
                const std::uint8_t b = memory[static_cast<std::uint16_t>(address + i)];
                row += ' ';
                row += hex2(b);
                text += b >= 0x20 && b < 0x7F ? static_cast<char>(b) : '.';
            } else {
                row += "   ";
            }
        }
        line(row + "  " + text);
    }
}

void Session::do_iram() {
    const tabrun::MachineState& s = machine_.state();
    for (unsigned row = 0; row < 0x100; row += 16) {
        if (row == 0x00) line("    I  J  A  B  XL XH YL YH K  L  M  N");
        if (row == 0x50) line("                                                PA PB PF PC");
        std::string text = hex2(row) + ":";
        for (unsigned i = 0; i < 16; ++i) {
            text += ' ';
            text += hex2(s.iram[row + i]);
        }
        line(text);
    }
}

void Session::do_set(const Command& c) {
    tabrun::MachineState& s = machine_.state();
    const std::string target = lower(c.args[0]);
    if (target == "mem" || target == "memory" || target == "iram") {
        const bool iram = target == "iram";
        std::uint16_t start = 0;
        if (iram) {
            const std::optional<std::uint8_t> index = parse_iram_index(c.args[1]);
            if (!index) return error("bad internal RAM index \"" + c.args[1] + "\"");
            start = *index;
        } else {
            const Result<std::uint16_t> parsed = parse_address(c.args[1], symbols_);
            if (!parsed) return error(parsed.error);
            start = *parsed;
        }
        if (c.args.size() < 3) return error("\"set " + target + "\" needs the bytes to store");
        std::vector<std::uint8_t> bytes;
        for (std::size_t i = 2; i < c.args.size(); ++i) {
            const std::optional<std::uint8_t> b = parse_byte(c.args[i]);
            if (!b) return error("bad byte \"" + c.args[i] + "\" (hex, 00 to ff)");
            bytes.push_back(*b);
        }
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            if (iram) {
                s.iram[static_cast<std::uint8_t>(start + i)] = bytes[i];
            } else {
                s.memory[static_cast<std::uint16_t>(start + i)] = bytes[i];
            }
        }
        return;
    }
    if (c.args.size() != 2) return error("\"set " + c.args[0] + "\" takes one value");
    const std::string& value_text = c.args[1];
    if (target == "c" || target == "z") {
        if (value_text != "0" && value_text != "1") {
            return error("a flag is 0 or 1, not \"" + value_text + "\"");
        }
        (target == "c" ? s.carry : s.zero) = value_text == "1" ? 1 : 0;
        return;
    }
    const bool wide = target == "pc" || target == "dp" || target == "x" || target == "y";
    const RegisterName* in_iram = find_iram_register(target);
    const bool narrow = target == "p" || target == "q" || target == "r" ||
                        (in_iram != nullptr && in_iram->width == 1);
    if (!wide && !narrow) {
        return error("no register \"" + c.args[0] +
                     "\"; registers: A B I J K L M N X Y P Q R DP PC, flags C Z, or mem, iram");
    }
    std::uint16_t value = 0;
    if (wide) {
        const Result<std::uint16_t> parsed = parse_address(value_text, symbols_);
        if (!parsed) return error(parsed.error);
        value = *parsed;
    } else {
        const std::optional<std::uint8_t> b = parse_byte(value_text);
        if (!b) return error("bad byte \"" + value_text + "\" (hex, 00 to ff)");
        value = *b;
    }
    if (target == "pc") {
        s.pc = value;
    } else if (target == "dp") {
        s.dp = value;
    } else if (target == "p") {
        s.p = static_cast<std::uint8_t>(value);
    } else if (target == "q") {
        s.q = static_cast<std::uint8_t>(value);
    } else if (target == "r") {
        s.r = static_cast<std::uint8_t>(value);
    } else {
        s.iram[in_iram->index] = static_cast<std::uint8_t>(value);
        if (in_iram->width == 2) s.iram[in_iram->index + 1] = static_cast<std::uint8_t>(value >> 8);
    }
}

// An address a few instructions before `pc` from which decoding lands on
// pc exactly, so that a listing around pc shows what leads to it; pc itself
// when none does.
std::uint16_t Session::start_before(std::uint16_t pc) const {
    constexpr int wanted = 3;  // instructions before pc
    const std::uint8_t* memory = machine_.state().memory.get();
    std::uint16_t best = pc;
    int best_count = 0;
    for (int back = 1; back <= 4 * wanted; ++back) {
        auto at = static_cast<std::uint16_t>(pc - back);
        if (!machine_.loaded()[at]) break;  // only what a load put there
        const std::uint16_t start = at;
        int count = 0;
        int travelled = 0;
        while (travelled < back) {
            const int length = tabrun::decode(memory, at, nullptr).length;
            travelled += length;
            at = static_cast<std::uint16_t>(at + length);
            ++count;
        }
        if (travelled == back && count <= wanted && count > best_count) {
            best = start;
            best_count = count;
        }
    }
    return best;
}

void Session::do_disassemble(const Command& c) {
    const std::uint16_t pc = machine_.state().pc;
    std::uint16_t at = pc;
    if (!c.args.empty()) {
        const Result<std::uint16_t> parsed = parse_address(c.args[0], symbols_);
        if (!parsed) return error(parsed.error);
        at = *parsed;
    }
    std::uint64_t count = 8;
    if (c.args.size() > 1) {
        const std::optional<std::uint64_t> n = parse_count(c.args[1]);
        if (!n || *n == 0 || *n > 0x10000) {
            return error("bad count \"" + c.args[1] + "\" (a decimal number from 1 to 65536)");
        }
        count = *n;
    }
    if (c.args.empty()) at = start_before(pc);
    const std::uint8_t* memory = machine_.state().memory.get();
    for (std::uint64_t i = 0; i < count; ++i) {
        if (const std::string* name = label_index_.at(at)) line(*name + ":");
        const tabrun::DecodedInstruction d = tabrun::decode(memory, at, &label_index_);
        line((at == pc ? "=> " : "   ") + d.text);
        at = static_cast<std::uint16_t>(at + d.length);
    }
}

void Session::do_labels() {
    if (symbols_.by_address().empty()) return line("no labels");
    for (const tabrun::SymbolEntry& label : symbols_.by_address()) {
        line(hex4(label.value) + " " + label.name);
    }
}

void Session::close_trace_file() {
    machine_.set_trace_output(nullptr);
    trace_file_output_.reset();
    if (trace_file_ != nullptr) std::fclose(trace_file_);
    trace_file_ = nullptr;
}

void Session::do_trace(const Command& c) {
    const std::string what = lower(c.args[0]);
    if (what == "off") {
        if (c.args.size() > 1) return error("\"trace off\" takes no file");
        if (machine_.state().trace_flags != 0) trace_flags_ = machine_.state().trace_flags;
        machine_.state().trace_flags = 0;
        close_trace_file();
        return line("trace off");
    }
    if (what != "on") return error("\"trace\" takes on or off, not \"" + c.args[0] + "\"");
    if (c.args.size() > 1) {
        std::FILE* file = std::fopen(c.args[1].c_str(), "w");
        if (file == nullptr)
            return error("cannot write \"" + c.args[1] + "\": " + std::strerror(errno));
        close_trace_file();
        trace_file_ = file;
        trace_file_output_ = std::make_unique<tabrun::FileOutput>(file);
        machine_.set_trace_output(trace_file_output_.get());
    } else {
        close_trace_file();
    }
    machine_.state().trace_flags = trace_flags_;
    line("trace on" + (c.args.size() > 1 ? ", to " + c.args[1] : std::string()));
}

void Session::do_profile(const Command& c) {
    const std::string what = lower(c.args[0]);
    if (what == "on" || what == "off") {
        if (c.args.size() > 1) return error("\"profile " + what + "\" takes nothing more");
        if (what == "on") {
            if (!profile_) profile_ = std::make_unique<Profile>();
            std::fill(std::begin(profile_->counts), std::end(profile_->counts), 0);
        }
        profiling_ = what == "on";
        return line("profile " + what);
    }
    if (what != "show")
        return error("\"profile\" takes on, off or show, not \"" + c.args[0] + "\"");
    std::uint64_t top = 20;
    if (c.args.size() > 1) {
        const std::optional<std::uint64_t> n = parse_count(c.args[1]);
        if (!n || *n == 0)
            return error("bad count \"" + c.args[1] + "\" (a decimal number from 1)");
        top = *n;
    }
    if (!profile_) return error("no profile: \"profile on\" starts one");
    std::uint64_t total = 0;
    std::vector<std::pair<std::uint64_t, std::uint16_t>> addresses;
    std::map<std::string, std::uint64_t> labels;
    for (std::uint32_t a = 0; a < tabrun::memory_size; ++a) {
        const std::uint64_t n = profile_->counts[a];
        if (n == 0) continue;
        total += n;
        addresses.emplace_back(n, static_cast<std::uint16_t>(a));
        const tabrun::SymbolEntry* label = symbols_.containing(static_cast<std::uint16_t>(a));
        labels[label != nullptr ? label->name : "(no label)"] += n;
    }
    line("profile: " + std::to_string(total) + " instructions");
    if (total == 0) return;
    const auto percent = [&](std::uint64_t n) {
        char text[16];
        std::snprintf(text, sizeof text, "%5.1f%%",
                      100.0 * static_cast<double>(n) / static_cast<double>(total));
        return std::string(text);
    };
    std::vector<std::pair<std::uint64_t, std::string>> by_label;
    for (const auto& [name, n] : labels) by_label.emplace_back(n, name);
    std::stable_sort(by_label.begin(), by_label.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    std::stable_sort(addresses.begin(), addresses.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    line("by label:");
    for (std::size_t i = 0; i < by_label.size() && i < top; ++i) {
        char row[64];
        std::snprintf(row, sizeof row, "%12" PRIu64 " ", by_label[i].first);
        line(row + percent(by_label[i].first) + "  " + by_label[i].second);
    }
    line("by address:");
    for (std::size_t i = 0; i < addresses.size() && i < top; ++i) {
        char row[64];
        std::snprintf(row, sizeof row, "%12" PRIu64 " ", addresses[i].first);
        const std::uint16_t a = addresses[i].second;
        std::string place = hex4(a);
        if (where(a) != place) place += " " + where(a);
        line(row + percent(addresses[i].first) + "  " + place);
    }
}

void Session::do_limit(const Command& c) {
    if (c.args.empty()) {
        return line(limit_ == 0 ? "limit: none" : "limit: " + instructions(limit_));
    }
    const std::optional<std::uint64_t> n = parse_count(c.args[0]);
    if (!n) return error("bad count \"" + c.args[0] + "\" (a decimal number; 0 for none)");
    limit_ = *n;
    line(limit_ == 0 ? "limit: none" : "limit: " + instructions(limit_));
}

void Session::do_help(const Command& c) {
    if (c.args.empty()) {
        for (const char* text : help_lines) line(text);
        return;
    }
    const std::optional<std::string> named = command_name(c.args[0]);
    if (!named) return error("no command \"" + c.args[0] + "\"; \"help\" lists them all");
    std::string name = *named;
    if (name == "regs") name = "info registers";
    bool found = false;
    for (const char* text : help_lines) {
        const std::string_view row = text;
        if (row.starts_with(name + " ") || (name == "info" && row.starts_with("info "))) {
            line(text);
            found = true;
        }
    }
    if (!found) error("no command \"" + c.args[0] + "\"; \"help\" lists them all");
}

}  // namespace tabdbg
