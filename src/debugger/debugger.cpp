// The debugger's points, its runs and the decision of what a stop means.
// The motions are in motions.cpp and reverse.cpp, the source lines and
// symbols in source.cpp.
#include "tabrun/debugger.hpp"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <set>

#include "debugger/internal.hpp"
#include "tabrun/instruction_table.hpp"

namespace tabrun {

Debugger::Debugger(Machine& machine, std::uint64_t max_steps)
    : machine_(machine), max_steps_(max_steps) {
    // Pushes lower R, so frames called from here on lie below this value of R.
    base_r_ = machine_.state().r;
    refresh_symbols();
}

Debugger::~Debugger() = default;

void Debugger::interrupt() noexcept {
    // With no run in progress the request stays pending: the next run() finds the flag and passes
    // it to the machine. run() clears it once the machine reports the interruption, resume() when
    // it gives up between two runs.
    interrupted_.store(true);
    if (running_.load()) machine_.interrupt();
}

// The flag is set before running_ is read, and read where a run starts
// after running_ is set: one side always sees the other.
void Debugger::leave() noexcept {
    // run() tests this flag at its start but clears only interrupted_, so each run begun after
    // leave() is asked to stop as well.
    leaving_.store(true);
    interrupt();
}

void Debugger::refresh_symbols() {
    // The label count is the key of this cache: the same count, other than 0, keeps the indexes as
    // they are. With no labels they are built anew at each call.
    if (label_count_ == machine_.labels().size() && label_count_ != 0) return;
    symbols_ = LabelIndex(machine_.labels());
    label_count_ = machine_.labels().size();
    // The constants, as the debug information knows them, or else as the
    // hex sources' lines do (".equ:"). A hex source's constant stays a place
    // when a load stored bytes at its value: tabasm's hex output defines
    // every label with ".equ:" at its top.
    std::set<std::pair<std::string, std::int64_t>> constants;
    const DebugInfo& info = debug_ ? *debug_ : machine_.source_lines();
    for (const DebugSymbol& symbol : info.symbols) {
        if (symbol.kind != SymbolKind::constant) continue;
        // The range is tested first because the value is a signed 64-bit number about to serve as
        // an index. Without debug information, a constant 0x2000 stays a place if a load stored a
        // byte at 2000; a constant of -1 is taken as a constant.
        if (!debug_ && symbol.value >= 0 && symbol.value < static_cast<std::int64_t>(memory_size) &&
            machine_.loaded().test(static_cast<std::size_t>(symbol.value))) {
            continue;
        }
        constants.emplace(symbol.name, symbol.value);
    }
    std::vector<SymbolEntry> places;
    for (const SymbolEntry& label : machine_.labels()) {
        // Name and value must both match, so a label that shares only its name with a constant
        // remains a place.
        if (!constants.contains({label.name, label.value})) places.push_back(label);
    }
    places_ = LabelIndex(places);
}

// The lookup points at symbols_ and captures this, so it must not outlive the debugger. It
// resolves names from all labels, constants included, not from places_.
NameLookup Debugger::names() const {
    NameLookup names;
    names.symbols = &symbols_;
    names.source_line = [this](std::string_view file, std::uint32_t line) {
        return line_address(file, line);
    };
    return names;
}

// --- points ------------------------------------------------------------------------------

const Point* Debugger::point(int number) const {
    // The result points into points_; do not keep it across adding or deleting a point.
    for (const Point& p : points_) {
        if (p.number == number) return &p;
    }
    return nullptr;
}

// Disabled breakpoints are found too, so add_breakpoint refuses a second one at their address. A
// dprintf is no obstacle: only PointKind::breakpoint counts here.
std::optional<int> Debugger::breakpoint_number(std::uint16_t address) const {
    for (const Point& p : points_) {
        if (p.kind == PointKind::breakpoint && p.address == address) return p.number;
    }
    return std::nullopt;
}

Result<int> Debugger::add_breakpoint(std::uint16_t address, bool temporary,
                                     std::shared_ptr<const Expression> condition) {
    if (const std::optional<int> number = breakpoint_number(address)) {
        return Result<int>::fail("breakpoint " + std::to_string(*number) + " is already at " +
                                 describe(address));
    }
    Point p;
    p.address = address;
    p.temporary = temporary;
    p.condition = std::move(condition);
    return {Impl::add(*this, std::move(p)).number, {}};
}

Result<int> Debugger::add_dprintf(std::uint16_t address, std::string format,
                                  std::vector<std::shared_ptr<const Expression>> args) {
    Point p;
    p.kind = PointKind::dprintf;
    p.address = address;
    p.format = std::move(format);
    p.format_args = std::move(args);
    return {Impl::add(*this, std::move(p)).number, {}};
}

Result<int> Debugger::add_watch(const Watch& range, std::optional<Expression::Register> reg,
                                std::shared_ptr<const Expression> condition) {
    const std::uint32_t size = range.iram ? 0x100 : memory_size;
    // A range may end exactly at the end of its memory: in internal RAM, start fe with length 2
    // gives 0x100 and passes, length 3 gives 0x101 and is refused. Ranges do not wrap as register
    // pairs do. Length 0 is refused because access_values reads the first byte of a register watch
    // unconditionally.
    if (range.length == 0 || range.start + range.length > size) {
        return Result<int>::fail(std::string("the range runs past the end of ") +
                                 (range.iram ? "internal RAM (ff)" : "memory (ffff)"));
    }
    Point p;
    p.kind = PointKind::watch;
    p.range = range;
    // For a register two bytes wide the range must hold both bytes, since access_values reads the
    // second one as well.
    p.reg = reg;
    p.condition = std::move(condition);
    return {Impl::add(*this, std::move(p)).number, {}};
}

std::string Debugger::breakpoint_warning(std::uint16_t address) const {
    // The source lines tell where instructions begin: a line's bytes are
    // one instruction or directive, whose first byte is its address.
    const DebugLine* at = debug_line_at(address);
    // An empty string means no warning: either no source line is known for the address, or the
    // address is where the line begins.
    if (at == nullptr || at->address == address) return {};
    const auto offset = static_cast<std::uint16_t>(address - at->address);
    if (offset >= at->size) return {};
    // Only a line that holds one instruction tells it: its first byte's
    // length covers the address.
    const DecodedInstruction d = decode(machine_.state().memory.get(), at->address, nullptr);
    // Take a line of 6 bytes at 2000 whose first opcode has length 3. Address 2002 has offset 2
    // and gets the warning, as byte 3 of the instruction; 2004 has offset 4, may well begin
    // another instruction, and gets none.
    if (offset >= d.length) return {};
    return "warning: " + describe(address) + " is byte " + std::to_string(offset + 1) +
           " of the instruction at " + describe(at->address) + " (line " +
           std::to_string(at->line) + "): it is never reached as an instruction";
}

bool Debugger::delete_point(int number) {
    // Whatever changes the set of enabled points, their addresses or their ranges must reset this
    // flag, or the next run uses the old breakpoint map and watch list.
    limits_ready_ = false;
    return std::erase_if(points_, [&](const Point& p) { return p.number == number; }) != 0;
}

void Debugger::delete_all_points() {
    points_.clear();
    limits_ready_ = false;
}

bool Debugger::enable_point(int number, bool enabled) {
    Point* p = Impl::find(*this, number);
    if (p == nullptr) return false;
    p->enabled = enabled;
    limits_ready_ = false;
    return true;
}

// Conditions, ignore counts and commands are not part of limits_: triggers() looks at the first
// two after the machine has stopped, so limits_ready_ can stay set. A null condition makes the
// point unconditional.
bool Debugger::set_condition(int number, std::shared_ptr<const Expression> condition) {
    Point* p = Impl::find(*this, number);
    if (p == nullptr) return false;
    p->condition = std::move(condition);
    return true;
}

bool Debugger::set_ignore(int number, std::uint64_t count) {
    Point* p = Impl::find(*this, number);
    if (p == nullptr) return false;
    p->ignore = count;
    return true;
}

bool Debugger::set_commands(int number, std::vector<std::string> commands) {
    Point* p = Impl::find(*this, number);
    if (p == nullptr) return false;
    // decide() copies the whole Point into the event's points_hit, and the commands travel with
    // it.
    p->commands = std::move(commands);
    return true;
}

// --- values ------------------------------------------------------------------------------

Result<Expression> Debugger::parse(std::string_view text) const {
    return Expression::parse(text, names());
}

Result<std::int64_t> Debugger::evaluate(std::string_view text) const {
    const Result<Expression> e = parse(text);
    if (!e) return Result<std::int64_t>::fail(e.error);
    return e->evaluate(machine_.state());
}

Result<std::int64_t> Debugger::assign(std::string_view place, std::string_view value) {
    using R = Result<std::int64_t>;
    // The place is parsed and the value evaluated before anything is written, so an error in
    // either leaves the machine as it was, and the value is computed from the state before the
    // assignment.
    const Result<Expression> where = parse(place);
    if (!where) return R::fail(where.error);
    const Result<std::int64_t> v = evaluate(value);
    if (!v) return v;
    const Result<bool> done = where->assign(machine_.state(), *v);
    if (!done) return R::fail(done.error);
    state_changed();
    // This is the value as evaluated; it is not read back from the place.
    return v;
}

void Debugger::state_changed() {
    // Without a recorder there is no history to keep in step with the state.
    if (recorder_ == nullptr) return;
    recorder_->machine_changed();
    // run() set this when the program ended while being recorded; after a change the state is no
    // longer that end. The checkpoints ahead go too, as the changed state need not lead to them.
    ended_at_history_end_ = false;
    Impl::forget_future_checkpoints(*this);
}

std::optional<std::string> Debugger::cannot_run() const {
    // run() sets ended_ in two cases: the machine reports an end, or total_steps_ reaches
    // max_steps_, with status 3. The step count tells them apart for the message.
    if (!ended_) return std::nullopt;
    if (total_steps_ >= max_steps_) {
        return "the program has run its --max-steps (" + std::to_string(max_steps_) +
               " instructions)";
    }
    return "the program has ended (status " + std::to_string(status_) + ")";
}

// --- runs --------------------------------------------------------------------------------

Point& Debugger::Impl::add(Debugger& d, Point p) {
    // Numbers only rise and are not given out again after a deletion, so a number kept elsewhere
    // cannot come to mean another point.
    p.number = d.next_number_++;
    d.points_.push_back(std::move(p));
    d.limits_ready_ = false;
    return d.points_.back();
}

Point* Debugger::Impl::find(Debugger& d, int number) {
    for (Point& p : d.points_) {
        if (p.number == number) return &p;
    }
    return nullptr;
}

Point* Debugger::Impl::point_at(Debugger& d, std::uint16_t address) {
    for (Point& p : d.points_) {
        // A watch is left out because its place is in range, not in address. Disabled points are
        // left out because the map may still hold their address for a motion of its own, and that
        // stop must not count as theirs.
        if (!p.is_watch() && p.enabled && p.address == address) return &p;
    }
    return nullptr;
}

void Debugger::Impl::prepare_limits(Debugger& d) {
    if (d.limits_ready_) return;
    // The map of breakpoints is made once for each change of them, not for
    // every run: motions that run many times (finish, next over a
    // recursion, a condition that is false) pay for it once.
    d.limits_.breakpoints = {};
    d.limits_.watches.clear();
    d.watch_numbers_.clear();
    for (const Point& p : d.points_) {
        if (!p.enabled) continue;
        if (p.is_watch()) {
            // The two lists grow together: the machine reports a watch by its index in
            // limits_.watches, and watch_numbers_ turns that into a point number. With breakpoint
            // 1, watch 2, disabled watch 3 and watch 4, the numbers are 2 and 4, and index 1 means
            // point 4.
            d.limits_.watches.push_back(p.range);
            d.watch_numbers_.push_back(p.number);
        } else {
            // A dprintf takes this path as well: the machine stops there, and triggers() prints
            // and lets the motion go on.
            d.limits_.breakpoints.set(p.address);
        }
    }
    // The motion's own addresses are added again here, so a rebuild in the middle of a motion does
    // not lose them.
    for (const std::uint16_t a : d.extra_) d.limits_.breakpoints.set(a);
    d.limits_ready_ = true;
}

void Debugger::Impl::set_extra(Debugger& d, const std::vector<std::uint16_t>& extra) {
    if (extra == d.extra_) return;
    // When the limits are not ready, replacing the list is enough: prepare_limits() will put the
    // new addresses in.
    if (d.limits_ready_) {
        // Only the motion's own breakpoints change: the map is mended, not made again.
        for (const std::uint16_t a : d.extra_) {
            // An address stays set if an enabled point sits there too. Clearing comes before
            // setting, so that going from 2000 and 2003 to 2003 alone clears both and then sets
            // 2003 again.
            if (point_at(d, a) == nullptr) d.limits_.breakpoints.clear(a);
        }
        for (const std::uint16_t a : extra) d.limits_.breakpoints.set(a);
    }
    d.extra_ = extra;
}

Stop Debugger::Impl::run(Debugger& d, std::uint64_t steps) {
    prepare_limits(d);
    // The subtraction is unsigned and counts on total_steps_ not exceeding max_steps_, which this
    // cap upholds. With a maximum of 1000 and 990 steps done, a request for 50 runs at most 10.
    d.limits_.max_steps = std::min(steps, d.max_steps_ - d.total_steps_);
    d.limits_.profile = d.profile_;
    d.limits_.recorder = d.recorder_.get();
    d.running_.store(true);
    // The request is made before the machine starts, so Machine::interrupt() has to act on the run
    // that follows it.
    if (d.interrupted_.load() || d.leaving_.load()) d.machine_.interrupt();
    Stop stop = d.machine_.run(d.limits_);
    d.running_.store(false);
    // A callback that returns false does not undo this stop; it only keeps resume() from running
    // on past it.
    if (d.events_.after_run && !d.events_.after_run()) d.stop_motion_ = true;
    d.last_stop_ = stop;
    ++d.runs_;
    d.total_steps_ += stop.steps;
    if (stop.ended()) {
        d.ended_ = true;
        d.status_ = stop.status;
        if (d.recorder_ != nullptr) d.ended_at_history_end_ = true;
    } else if (stop.reason == StopReason::step_limit && d.total_steps_ >= d.max_steps_) {
        d.ended_ = true;
        d.status_ = 3;
    }
    // If the machine stopped for another reason just as a request came in, the flag stays set and
    // resume() or the next run() acts on it.
    if (stop.reason == StopReason::interrupted) d.interrupted_.store(false);
    return stop;
}

// The watched bytes as the access found them: where the instruction wrote
// one, the value before; elsewhere what it holds now.
std::vector<std::uint8_t> Debugger::Impl::watched_before(const Debugger& d, const Point& p,
                                                         const Stop& stop) {
    const Watch& r = p.range;
    const std::uint8_t* now =
        (r.iram ? d.machine_.state().iram : d.machine_.state().memory.get()) + r.start;
    std::vector<std::uint8_t> before(now, now + r.length);
    // The first access of a byte found what it held before the instruction.
    for (auto hit = stop.watch_hits.rbegin(); hit != stop.watch_hits.rend(); ++hit) {
        // Hits of other watches on the same bytes serve too, as only memory and address are
        // compared. The lower bound is tested before the subtraction, so the offset cannot go
        // below zero.
        if (hit->iram == r.iram && hit->address >= r.start && hit->address - r.start < r.length) {
            // Going through the hits backwards lets the earliest one have the last word. If a byte
            // holding 05 is written as 06 and then 07, the pass stores 06 first, then 05, which is
            // what the instruction found.
            before[hit->address - r.start] = hit->write ? hit->old_value : hit->value;
        }
    }
    return before;
}

AccessValues Debugger::Impl::access_values(const Debugger& d, const Point& p, const Stop& stop) {
    AccessValues v;
    if (p.reg) {
        // A register's value, in both bytes of a pair.
        const std::vector<std::uint8_t> before = watched_before(d, p, stop);
        const std::uint8_t* now = d.machine_.state().iram + p.range.start;
        v.old_value = before[0];
        v.new_value = now[0];
        // Pairs lie low byte first: bytes 34 12 give 0x1234.
        if (register_width(*p.reg) == 2) {
            v.old_value |= before[1] << 8;
            v.new_value |= now[1] << 8;
        }
        return v;
    }
    // A range's: the byte of the watch's first access.
    for (const WatchHit& hit : stop.watch_hits) {
        // stop.watch must be the index of p's watch at this time; resume() sets it before it tries
        // another watch. With no matching hit the values keep their defaults.
        if (hit.watch != stop.watch) continue;
        v.old_value = hit.old_value;
        v.new_value = hit.value;
        break;
    }
    return v;
}

bool Debugger::Impl::condition_holds(Debugger& d, const Point& p, const AccessValues* values) {
    if (!p.condition) return true;
    // values is null for a point that is not a watch, as there is no access to describe.
    const Result<std::int64_t> v = p.condition->evaluate(d.machine_.state(), values);
    if (v) return *v != 0;
    // A condition that cannot be evaluated stops, as gdb's does.
    if (d.events_.warning) {
        d.events_.warning("error in the condition of " + std::to_string(p.number) + ": " + v.error);
    }
    return true;
}

// Decides whether a reached point stops the motion. It has effects (the hit count, the ignore
// count, the printing), so it must run only once for a point at one stop.
bool Debugger::Impl::triggers(Debugger& d, Point& p, const Stop& stop) {
    if (p.condition) {
        AccessValues access;
        const AccessValues* values = nullptr;
        if (p.is_watch()) {
            access = access_values(d, p, stop);
            values = &access;
        }
        if (!condition_holds(d, p, values)) return false;
    }
    // Only arrivals whose condition holds are counted, the ignored ones among them. With an ignore
    // count of 2 the first two return false, and the third stops with hits at 3.
    ++p.hits;
    if (p.ignore > 0) {
        --p.ignore;
        return false;
    }
    if (p.kind == PointKind::dprintf) {
        const Result<std::string> text = format_text(d, p.format, p.format_args);
        if (text) {
            if (d.events_.dprintf) d.events_.dprintf(p, *text);
        } else if (d.events_.warning) {
            d.events_.warning(text.error);
        }
        // A dprintf lets the motion go on even when its format fails; the error goes out as a
        // warning.
        return false;
    }
    return true;
}

Stop Debugger::Impl::resume(Debugger& d, std::uint64_t steps,
                            const std::vector<std::uint16_t>& extra) {
    // Numbers left from an earlier motion would otherwise be named at this one's stop.
    d.hits_.clear();
    set_extra(d, extra);
    std::uint64_t done = 0;
    for (;;) {
        // Each further round starts where the last point was passed over, with only the steps that
        // are left. The loop advances only if the machine gets past a breakpoint at the pc it
        // starts from.
        Stop stop = run(d, steps - done);
        done += stop.steps;
        // The caller sees the steps of the whole motion, not of its last run.
        stop.steps = done;
        Point* p = nullptr;
        bool at_extra = false;
        if (stop.reason == StopReason::breakpoint) {
            p = point_at(d, stop.pc);
            at_extra = std::find(extra.begin(), extra.end(), stop.pc) != extra.end();
        } else if (stop.reason == StopReason::watch) {
            p = find(d, d.watch_numbers_[stop.watch]);
        }
        // No point means that the motion's own address was reached or that the machine stopped for
        // a reason of its own; both go to the caller as they are.
        if (p == nullptr || triggers(d, *p, stop)) {
            if (p != nullptr) d.hits_.push_back(p->number);
            return stop;
        }
        // The same instruction may have tripped other watches, each listed
        // with its accesses.
        if (stop.reason == StopReason::watch) {
            // The watch that stopped the machine has been through triggers() already. A second
            // call would count it twice and use up its ignore count, so each index is tried once,
            // however many accesses it has.
            std::vector<std::size_t> tried = {stop.watch};
            for (const WatchHit& hit : stop.watch_hits) {
                if (std::find(tried.begin(), tried.end(), hit.watch) != tried.end()) continue;
                tried.push_back(hit.watch);
                Point* other = find(d, d.watch_numbers_[hit.watch]);
                // Set before triggers(), because access_values picks the accesses by this index;
                // decide() then reports the same watch.
                stop.watch = hit.watch;
                if (other != nullptr && triggers(d, *other, stop)) {
                    d.hits_.push_back(other->number);
                    return stop;
                }
            }
        }
        if (at_extra) return stop;  // where the motion was going, whatever the point says
        if (done >= steps || d.interrupted_.load() || d.stop_motion_) {
            Stop limit;
            // Taking the flag back here keeps the request from stopping the next motion as well. A
            // halt asked for by after_run is reported as a step limit.
            limit.reason =
                d.interrupted_.exchange(false) ? StopReason::interrupted : StopReason::step_limit;
            limit.pc = d.machine_.state().pc;
            limit.steps = done;
            return limit;
        }
    }
}

Result<std::string> Debugger::Impl::format_text(
    const Debugger& d, const std::string& format,
    const std::vector<std::shared_ptr<const Expression>>& args) {
    using R = Result<std::string>;
    std::string out;
    std::size_t next = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        const char c = format[i];
        if (c == '\\' && i + 1 < format.size()) {
            const char e = format[++i];
            // Any other escaped character stands for itself, so \% prints a percent sign without
            // starting a directive. A backslash at the very end of the format is printed as it is.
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
        // Digits are taken only while the directive, its % and flags included, is shorter than
        // four characters. %123d is accepted; in %1234d the 4 is left over and refused as a
        // conversion.
        while (j < format.size() && format[j] >= '0' && format[j] <= '9' && directive.size() < 4) {
            directive += format[j++];
        }
        if (j == format.size()) return R::fail("printf: the format ends in %");
        const char conversion = format[j];
        i = j;
        if (conversion == '%') {
            out += '%';
            continue;
        }
        if (std::string_view("diuxXoc").find(conversion) == std::string_view::npos) {
            return R::fail(std::string("printf: no conversion %") + conversion +
                           "; there are %d %i %u %x %X %o %c");
        }
        if (next >= args.size()) return R::fail("printf: too few arguments for the format");
        const Result<std::int64_t> v = args[next++]->evaluate(d.machine_.state());
        if (!v) return R::fail(v.error);
        char text[80];
        if (conversion == 'c') {
            directive += 'c';
            std::snprintf(text, sizeof text, directive.c_str(), static_cast<int>(*v & 0xFF));
        } else if (conversion == 'd' || conversion == 'i') {
            // PRId64 brings the length modifier along with the conversion letter, so %5d becomes
            // the directive for a 64-bit value, as *v is one. %i ends up as the same directive.
            directive += PRId64;
            // snprintf keeps within the 80 bytes: a field of width 200 comes out as 79 characters.
            std::snprintf(text, sizeof text, directive.c_str(), *v);
        } else {
            directive += conversion == 'u'   ? PRIu64
                         : conversion == 'o' ? PRIo64
                         : conversion == 'x' ? PRIx64
                                             : PRIX64;
            // Negative values show as 64-bit two's complement: -1 under %x prints sixteen f
            // digits.
            std::snprintf(text, sizeof text, directive.c_str(), static_cast<std::uint64_t>(*v));
        }
        out += text;
    }
    // The counts must agree exactly; an argument left over fails the whole text, just as a missing
    // one does.
    if (next < args.size()) return R::fail("printf: too many arguments for the format");
    return {out, {}};
}

Result<std::string> Debugger::format(
    const std::string& text, const std::vector<std::shared_ptr<const Expression>>& args) const {
    return Impl::format_text(*this, text, args);
}

// Takes the point as given, without the duplicate test of add_breakpoint or the range test of
// add_watch; a number already in it is replaced.
int Debugger::add_point(Point point) { return Impl::add(*this, std::move(point)).number; }

// --- the decision of a stop --------------------------------------------------------------

WatchReport Debugger::Impl::watch_report(const Debugger& d, const Point& p, const Stop& stop) {
    WatchReport w;
    w.number = p.number;
    w.kind = p.range.kind;
    w.iram = p.range.iram;
    w.address = p.range.start;
    w.length = p.range.length;
    w.reg = p.reg;
    w.instruction = stop.access_pc;
    w.access = WatchAccess::read;
    for (const WatchHit& h : stop.watch_hits) {
        if (h.watch != stop.watch || !h.write) continue;
        // The strongest access wins: a write of the same value counts as written, and the first
        // write that alters its byte makes it changed and ends the search. With no write at all it
        // stays a read.
        w.access = h.value != h.old_value ? WatchAccess::changed : WatchAccess::written;
        if (h.value != h.old_value) break;
    }
    w.old_bytes = watched_before(d, p, stop);
    const std::uint8_t* now =
        (p.range.iram ? d.machine_.state().iram : d.machine_.state().memory.get()) + p.range.start;
    w.new_bytes.assign(now, now + p.range.length);
    return w;
}

StopEvent Debugger::Impl::decide(Debugger& d, const Stop& stop, Purpose purpose,
                                 std::uint64_t steps_asked, Motion motion) {
    StopEvent e;
    e.motion = motion;
    e.stop = stop;
    const std::uint16_t pc = d.machine_.state().pc;
    e.pc = pc;
    // The numbers are taken out at once, so that a later stop that did not come through resume()
    // is not credited with them.
    std::vector<int> hit_numbers = d.hits_;
    d.hits_.clear();
    // A stop that came without resume (a run backwards) names its point by
    // where it is.
    if (hit_numbers.empty() && purpose == Purpose::run) {
        if (stop.reason == StopReason::watch && stop.watch < d.watch_numbers_.size()) {
            // triggers() is not called on this path, so neither conditions nor hit and ignore
            // counts play a part.
            if (const Point* p = find(d, d.watch_numbers_[stop.watch])) {
                hit_numbers.push_back(p->number);
            }
        } else if (stop.reason == StopReason::breakpoint) {
            if (const Point* p = point_at(d, pc)) hit_numbers.push_back(p->number);
        }
    }
    Point* hit = hit_numbers.empty() ? nullptr : find(d, hit_numbers.front());
    switch (stop.reason) {
        case StopReason::breakpoint:
            // A point of the user's comes before the purpose of the motion: if next ends on an
            // address where a breakpoint has triggered, the stop is reported as that breakpoint.
            if (hit != nullptr) {
                e.cause = StopCause::breakpoint;
                e.points_hit.push_back(*hit);
            } else if (purpose == Purpose::until) {
                e.cause = StopCause::reached;
            } else if (purpose == Purpose::next) {
                e.cause = StopCause::done;
            } else if (purpose == Purpose::finish) {
                e.cause = StopCause::returned;
            } else {
                e.cause = StopCause::silent;
            }
            break;
        case StopReason::watch:
            if (hit == nullptr || !hit->is_watch()) {
                e.cause = StopCause::silent;
                break;
            }
            e.cause = StopCause::watch;
            e.points_hit.push_back(*hit);
            e.watch_hits.push_back(watch_report(d, *hit, stop));
            // Execution goes on at a breakpoint: that one has been reached too.
            if (Point* at = point_at(d, pc); at != nullptr && at->kind == PointKind::breakpoint) {
                Stop there = stop;
                there.reason = StopReason::breakpoint;
                // This is a real arrival at the breakpoint, so its condition, hit count and ignore
                // count apply. A dprintf at pc is not handled here.
                if (triggers(d, *at, there)) e.points_hit.push_back(*at);
            }
            break;
        case StopReason::step_limit:
            // Tested before the purpose, because a step that uses up the total has also ended the
            // program.
            if (d.total_steps_ >= d.max_steps_) {
                e.cause = StopCause::max_steps;
                e.count = d.total_steps_;
            } else if (purpose == Purpose::step) {
                e.cause = StopCause::done;
            } else if (purpose == Purpose::start) {
                e.cause = StopCause::started;
            } else {
                e.cause = StopCause::limit;
                e.count = steps_asked;
            }
            break;
        case StopReason::interrupted:
            e.cause = StopCause::interrupted;
            break;
        case StopReason::hook:
        case StopReason::returned:
            e.cause = StopCause::other;
            break;
        case StopReason::busy:
            e.cause = StopCause::refused;
            e.message = stop.message;
            break;
        case StopReason::power_off:
            // The OUTC that switched off is one byte; pc has gone past it.
            if (const auto at = static_cast<std::uint16_t>(pc - 1);
                std::strcmp(instruction_table[d.machine_.state().memory[at]].mnemonic, "OUTC") ==
                0) {
                e.last_instruction = at;
            }
            [[fallthrough]];
        case StopReason::undefined_opcode:
        case StopReason::fatal_error:
        case StopReason::output_lost:
            e.cause = StopCause::ended;
            e.message = stop.message;
            break;
    }
    // A temporary breakpoint goes at its stop.
    for (const Point& p : e.points_hit) {
        // The event holds copies of the points, so it can still describe the breakpoint after the
        // deletion. The pointer hit must not be used from here on.
        if (p.temporary) d.delete_point(p.number);
    }
    finish_event(d, e);
    return e;
}

void Debugger::Impl::finish_event(Debugger& d, StopEvent& e) {
    e.pc = d.machine_.state().pc;
    e.position = d.total_steps_;
    e.ended = d.ended_;
    // The status means something only when ended is set; otherwise it is 0.
    e.status = d.ended_ ? d.status_ : 0;
    // 0 stands for a stop at no point.
    d.last_hit_ = e.points_hit.empty() ? 0 : e.points_hit.front().number;
}

// Builds an event for a motion that has no machine stop to judge. It carries no points, so
// last_hit_ goes back to 0.
StopEvent Debugger::Impl::simple(Debugger& d, StopCause cause, Motion motion, std::uint64_t count) {
    StopEvent e;
    e.cause = cause;
    e.motion = motion;
    e.stop.pc = d.machine_.state().pc;
    e.count = count;
    finish_event(d, e);
    return e;
}

}  // namespace tabrun
