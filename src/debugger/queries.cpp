// The queries replay the recording with checks of their own, chosen so that
// the replay stays in the cheapest loop variant that can see what is asked:
// a watch for the bytes of a history (the stores variant for memory),
// a breakpoint for values and for the calls of one routine, and exec or
// port hooks only where nothing cheaper sees it (the processor's registers
// and flags, the calls of every routine, the console output). Every row
// comes from a stop of the replay, since a stop is where the recording
// knows the instruction number.
#include "tabrun/queries.hpp"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <map>
#include <tuple>
#include <utility>

#include "tabrun/instruction_table.hpp"
#include "tabrun/machine.hpp"
#include "tabrun/recorder.hpp"
#include "tabrun/tool/hex.hpp"

namespace tabrun {

namespace {

// The opcodes that the queries tell apart by themselves; the values are compared with the byte in
// memory at the pc of the replayed instruction.
constexpr std::uint8_t opcode_call = 0x78;
constexpr std::uint8_t opcode_ina = 0x4C;
constexpr std::uint8_t opcode_inb = 0xCC;
constexpr std::uint8_t opcode_outa = 0x5D;
constexpr std::uint8_t opcode_outb = 0xDD;

// The low five bits of the opcode belong to the target, so E0 to FF are one instruction.
bool is_cal(std::uint8_t opcode) { return opcode >= 0xE0; }

// High byte first, the order of an operand in the code. Values and the return addresses on the
// stack are read low byte first, so this is not the helper for them. An operand that begins at
// FFFF goes on at 0000.
std::uint16_t word_at(const MachineState& s, std::uint16_t address) {
    return static_cast<std::uint16_t>(s.memory[address] << 8 |
                                      s.memory[static_cast<std::uint16_t>(address + 1)]);
}

// The routine that a CALL or CAL at `pc` calls, with the address it returns
// to; nothing for any other instruction.
std::optional<std::pair<std::uint16_t, std::uint16_t>> call_at(const MachineState& s,
                                                               std::uint16_t pc) {
    // The code is read from the state as the replay has it now, so a program that changes its own
    // code is judged by what stands there at that moment.
    const std::uint8_t opcode = s.memory[pc];
    // 78 12 34 at 0100 gives the target 1234 and the return address 0103.
    if (opcode == opcode_call) {
        return std::pair{word_at(s, static_cast<std::uint16_t>(pc + 1)),
                         static_cast<std::uint16_t>(pc + 3)};
    }
    if (is_cal(opcode)) {
        // E1 23 at 0200: E1 & 1F is 01, so the target is 0123, and the return address is 0202.
        // Five bits and a byte reach targets from 0000 to 1FFF.
        const auto target = static_cast<std::uint16_t>(
            (opcode & 0x1F) << 8 | s.memory[static_cast<std::uint16_t>(pc + 1)]);
        return std::pair{target, static_cast<std::uint16_t>(pc + 2)};
    }
    return std::nullopt;
}

// How many bytes of the place lie inside its space. A place of 32 bytes at F0 of the 256 of
// internal RAM is cut to 16. The start is compared first, since the unsigned subtraction would
// wrap for a start past the end.
std::uint32_t cut(const Place& place) {
    const std::uint32_t size = place.kind == PlaceKind::iram ? iram_size : memory_size;
    return place.start >= size ? 0 : std::min(place.length, size - place.start);
}

// An address of internal RAM keeps only its low eight bits; memory takes the full sixteen.
std::uint8_t byte_of(const MachineState& s, Space space, std::uint16_t address) {
    return space == Space::iram ? s.iram[static_cast<std::uint8_t>(address)] : s.memory[address];
}

// The calls of a query that are still open, innermost last, and the rule
// that closes them: a call returns when pc is back at its return address
// with R above that address again; a call made at or above the level of an
// open one has popped or overwritten that one's return address.
class Frames {
  public:
    // The rows belong to the query's result and must outlive this object. They may only grow
    // through called(), or entries_ would no longer match them by index.
    explicit Frames(std::vector<Call>& rows) : rows_(rows) {}

    bool empty() const { return open_.empty(); }
    // Indexes into the rows, outermost first. They stay good when the vector of rows grows and
    // moves, as pointers would not.
    const std::vector<std::size_t>& open() const { return open_; }

    // Whether an arrival at a routine with this stack is a jump back to its
    // entry inside a call that is still open, rather than a call.
    bool reentry(std::uint16_t routine, std::uint8_t r, std::uint16_t return_address) const {
        // A loop to the routine's first instruction finds the same R and the same return address
        // as the call did. A true recursion has pushed two more bytes, so its R differs and it
        // counts as a new call.
        return std::any_of(open_.begin(), open_.end(), [&](std::size_t k) {
            const Call& c = rows_[k];
            return c.routine == routine && c.on_entry.r == r && c.return_address == return_address;
        });
    }

    // Takes the call with its registers at entry already filled in; `entry_step` is the number of
    // the routine's first instruction, one after that of the call.
    void called(Call call, std::uint64_t entry_step) {
        // The stack grows downward. With an open call entered at R = F0, a new one entered at F0
        // has written its return address over the same two bytes, so the open one is closed as
        // left; one entered at EE lies inside it, and it stays open.
        while (!open_.empty() && rows_[open_.back()].on_entry.r <= call.on_entry.r) {
            close(open_.back(), CallEnd::left, entry_step);
            open_.pop_back();
        }
        // Counted after the closing above. When the query is for one routine, only calls of that
        // routine are open here, so the depth is that of its recursion.
        call.depth = static_cast<unsigned>(open_.size());
        // The row and its entry step are added together: close() looks both up by the same index.
        rows_.push_back(std::move(call));
        entries_.push_back(entry_step);
        open_.push_back(rows_.size() - 1);
    }

    // The machine stands at `step` with pc at `pc`: closes the call that
    // returns here, and those it leaves open inside it. True when one did.
    bool at(std::uint64_t step, std::uint16_t pc, const MachineState& state) {
        // Innermost first. Calls in a recursion can share one return address, and then only R
        // tells which of them returns.
        for (std::size_t i = open_.size(); i-- > 0;) {
            Call& c = rows_[open_[i]];
            // The return takes two bytes off the stack: a call entered at R = F0 is back when R is
            // F2. The cast lets FE + 2 come out as 00, as R itself wraps. The same pc at another
            // level is an inner call's passing through and closes nothing here.
            if (c.return_address != pc || static_cast<std::uint8_t>(c.on_entry.r + 2) != state.r)
                continue;
            // A return past inner calls, whose return addresses were dropped, leaves those inner
            // ones without a return of their own.
            for (std::size_t k = open_.size() - 1; k > i; --k) close(open_[k], CallEnd::left, step);
            close(open_[i], CallEnd::returned, step);
            c.returned = Moment{step, pc};
            c.on_return = Registers::of(state);
            // Drops the returned call and those inside it; the calls around it stay open.
            open_.resize(i);
            return true;
        }
        return false;
    }

    // Must come after the last stop, or the calls still open would keep no end and no count. They
    // get no moment of return, since there was none.
    void finish(std::uint64_t end, bool ended) {
        for (const std::size_t k : open_) close(k, ended ? CallEnd::ended : CallEnd::running, end);
        open_.clear();
    }

  private:
    // The count runs from the entry up to `step`, with nested calls and the returning instruction
    // but without the call itself: entered at 101 and back at 150 makes 49, the instructions 101
    // to 149.
    void close(std::size_t k, CallEnd how, std::uint64_t step) {
        rows_[k].end = how;
        rows_[k].instructions = step - entries_[k];
    }

    std::vector<Call>& rows_;
    std::vector<std::uint64_t> entries_;  // of each row
    std::vector<std::size_t> open_;
};

}  // namespace

// A word is read low byte first: 34 12 in memory is 1234. The address of its second byte wraps
// within its own space, at FFFF for memory and at FF for internal RAM.
std::uint32_t value_of(const Place& place, const MachineState& s) {
    switch (place.kind) {
        case PlaceKind::memory:
            return place.word ? s.memory[place.start] |
                                    s.memory[static_cast<std::uint16_t>(place.start + 1)] << 8
                              : s.memory[place.start];
        case PlaceKind::iram: {
            const auto at = static_cast<std::uint8_t>(place.start);
            return place.word ? s.iram[at] | s.iram[static_cast<std::uint8_t>(at + 1)] << 8
                              : s.iram[at];
        }
        case PlaceKind::p:
            return s.p;
        case PlaceKind::q:
            return s.q;
        case PlaceKind::r:
            return s.r;
        case PlaceKind::dp:
            return s.dp;
        case PlaceKind::carry:
            return s.carry;
        case PlaceKind::zero:
            return s.zero;
    }
    return 0;
}

// A copy, not a view: the replay goes on and changes the state after the row is made. The named
// registers are the first bytes of internal RAM; the others are the processor's own.
Registers Registers::of(const MachineState& s) {
    Registers r;
    std::copy_n(s.iram, r.named.size(), r.named.begin());
    r.p = s.p, r.q = s.q, r.r = s.r, r.carry = s.carry, r.zero = s.zero;
    r.dp = s.dp, r.pc = s.pc;
    return r;
}

const char* call_end_name(CallEnd end) {
    // There is no default label, so that a compiler can warn of an enumerator without a name; the
    // return at the end is for a value outside the enumeration.
    switch (end) {
        case CallEnd::returned:
            return "returned";
        case CallEnd::left:
            return "left";
        case CallEnd::running:
            return "running";
        case CallEnd::ended:
            return "ended";
    }
    return "unknown";
}

const char* source_name(Source source) {
    switch (source) {
        case Source::written:
            return "written";
        case Source::console:
            return "console";
        case Source::service:
            return "service";
        case Source::loaded:
            return "loaded";
        case Source::initial:
            return "initial";
    }
    return "unknown";
}

// One query's use of the recording: where the machine stood, put back at
// the end, and the replays from the start of the recording.
struct Queries::Replay {
    Machine& machine;
    Recorder& recorder;
    // Where the machine stood when the query began. The destructor goes back to it, and origin()
    // also takes it as the moment it is asked about.
    std::uint64_t from;
    std::uint16_t trace_flags;
    Hooks none;  // so that the machine's own hooks are not called
    // The rows found up to then are still given back, with this flag beside them.
    bool interrupted = false;
    bool ended = false;  // the program ended within the replay

    // Only takes notes and does not move the machine, so a query may still read present values
    // until its first seek; origin() relies on that for its roots.
    Replay(Machine& m, Recorder& r)
        : machine(m), recorder(r), from(r.position()), trace_flags(m.state().trace_flags) {}
    // Runs on each way out of a query, the early ones with an error too. The flags are put back
    // after the seek, so that the seek cannot change them again.
    ~Replay() {
        recorder.seek(from);
        machine.state().trace_flags = trace_flags;
    }
    // A copy would put the machine back a second time, when it is destroyed.
    Replay(const Replay&) = delete;
    Replay& operator=(const Replay&) = delete;

    // Replays from the first instruction of the recording to `until`,
    // calling `on_stop(stop)` at each stop of `limits` (the machine standing
    // there) until it says no; `limits` may be changed between stops. A
    // breakpoint at the first position counts as a stop there.
    template <class OnStop>
    void run(RunLimits& limits, std::uint64_t until, OnStop on_stop) {
        // The starting position does not matter to the caller: the replay begins at the first
        // instruction even if the machine stands in the middle of the recording.
        recorder.seek(recorder.first());
        limits.recorder = &recorder;
        limits.interruptible = true;
        if (limits.hooks == nullptr) limits.hooks = &none;
        // This stop is made up before the machine runs at all. An empty recording, whose first
        // position is already `until`, gives none.
        if (limits.breakpoints.contains(machine.state().pc) && recorder.position() < until) {
            Stop start = make_stop(StopReason::breakpoint, machine.state().pc);
            if (!on_stop(start)) return;
        }
        while (recorder.position() < until) {
            // Worked out anew after each stop, as a run uses up only part of it: with `until` at
            // 1000 and a stop at 400, 600 are left.
            limits.max_steps = until - recorder.position();
            const Stop stop = machine.run(limits);
            // The callback is not asked about an interruption; the query reads the flag
            // afterwards.
            if (stop.reason == StopReason::interrupted) {
                interrupted = true;
                return;
            }
            // The budget was exactly the distance to `until`, so using it up means that the replay
            // is complete.
            if (stop.reason == StopReason::step_limit) return;
            // Noted before the callback runs. The stop that ends the program is still handed over,
            // since a row may come with it, and the loop ends whatever the callback says.
            if (stop.ended()) ended = true;
            if (!on_stop(stop) || stop.ended()) return;
        }
    }

    void run_all(RunLimits& limits, auto on_stop) { run(limits, recorder.end(), on_stop); }

    std::uint64_t position() const { return recorder.position(); }
    const MachineState& state() const { return machine.state(); }
};

Queries::Queries(Machine& machine, Recorder& recorder) : machine_(machine), recorder_(recorder) {}
Queries::~Queries() = default;

// Two ways to the same rows: a hook before every instruction for the processor's registers and
// flags, a watch for bytes.
QueryResult<Change> Queries::history(const Place& place, const HistoryOptions& options) {
    QueryResult<Change> result;
    Replay replay(machine_, recorder_);
    // The limit is tested only when one more row turns up: with a limit of 2, two changes give an
    // unmarked result, and a third sets `limited` and ends the replay. The other queries keep the
    // same rule.
    const auto add = [&](const Change& change) {
        if (result.rows.size() == options.limit) {
            result.limited = true;
            return false;
        }
        result.rows.push_back(change);
        return true;
    };
    RunLimits limits;
    if (!place.bytes()) {
        if (options.accesses) {
            result.error = "only bytes of memory and internal RAM have accesses to list";
            return result;
        }
        // The processor's own registers and flags: looked at before every
        // instruction, and the run stopped where one changed, to learn its
        // number; the change is the instruction before's.
        std::uint32_t last = 0;
        std::uint16_t last_pc = 0;
        bool changed = false;
        Hooks hooks;
        // The hook sees the state before the instruction at `pc` runs, so a difference was made by
        // the one before it, whose address is still in `last_pc`. Saying no stops the replay
        // there, and `last_pc` must not move on before the row is made.
        hooks.on_exec(0, memory_size, [&](std::uint16_t pc) {
            if (value_of(place, machine_.state()) != last) {
                changed = true;
                return false;
            }
            last_pc = pc;
            return true;
        });
        limits.hooks = &hooks;
        bool go_on = true;
        const auto change = [&] {
            const std::uint32_t now = value_of(place, machine_.state());
            Change c;
            // The machine stands before the instruction that saw the change: at position 42, the
            // one that made it is number 41.
            c.at = Moment{replay.position() - 1, last_pc};
            c.old_value = last;
            c.new_value = now;
            // Without this the next instruction would find the same difference again and report it
            // twice.
            last = now;
            return add(c);
        };
        // Sets the machine to the start only to read the value there; without it the comparison
        // would begin with the value of the present moment. The run seeks to the same place again.
        replay.recorder.seek(replay.recorder.first());
        last = value_of(place, machine_.state());
        replay.run_all(limits, [&](const Stop& stop) {
            // A stop for another reason makes no row; the replay goes on unless the program has
            // ended.
            if (stop.reason != StopReason::hook || !changed) return !stop.ended();
            changed = false;
            go_on = change();
            // The instruction stopped at runs next, so it is the one to name if the value differs
            // after it.
            last_pc = stop.pc;
            return go_on;
        });
        // The last instruction's change is seen only once the replay is over.
        if (go_on && !replay.interrupted && replay.position() > replay.recorder.first() &&
            value_of(place, machine_.state()) != last) {
            change();
        }
        result.interrupted = replay.interrupted;
        return result;
    }
    const std::uint32_t length = cut(place);
    // A place wholly outside its space gives an empty list and no error.
    if (length == 0) return result;
    Watch watch;
    watch.iram = place.kind == PlaceKind::iram;
    watch.start = place.start;
    // The length of a watch has 16 bits: the 65536 bytes of the whole memory would become 0 in the
    // cast without this cap.
    watch.length = static_cast<std::uint16_t>(std::min<std::uint32_t>(length, 0xFFFF));
    watch.kind = options.accesses ? WatchKind::access : WatchKind::change;
    limits.watches.push_back(watch);
    const Space space = watch.iram ? Space::iram : Space::memory;
    replay.run_all(limits, [&](const Stop& stop) {
        if (stop.reason != StopReason::watch) return true;
        // A watch stops after the instruction has run, so the position is one past it; the address
        // comes from the stop, because pc has moved on.
        const Moment at{replay.position() - 1, stop.access_pc};
        // With accesses asked for, a word falls through to the loop below and gets a row for each
        // byte, because a row there tells whether that byte was read or written.
        if (place.word && !options.accesses) {
            // One row for the value: each byte as it was before, where written.
            Change c;
            c.at = at;
            c.space = space;
            c.address = place.start;
            c.new_value = value_of(place, machine_.state());
            // Starts from the new value and puts back the old byte for those that were hit; a byte
            // that was not hit is the same before and after. From 12FF to 1300 both are hit: 1300
            // becomes 13FF, then 12FF. From 1234 to 1235 only the low one is.
            c.old_value = c.new_value;
            for (const WatchHit& h : stop.watch_hits) {
                // The low byte of a word is at its lower address.
                const unsigned shift = h.address == place.start ? 0 : 8;
                c.old_value = (c.old_value & ~(0xFFu << shift)) |
                              static_cast<std::uint32_t>(h.old_value) << shift;
            }
            return add(c);
        }
        // One instruction can hit several bytes; their rows share one moment, and the limit can
        // fall between them.
        for (const WatchHit& h : stop.watch_hits) {
            Change c;
            c.at = at;
            c.space = space;
            c.address = h.address;
            c.write = h.write;
            c.old_value = h.old_value;
            c.new_value = h.value;
            if (!add(c)) return false;
        }
        return true;
    });
    result.interrupted = replay.interrupted;
    return result;
}

// Takes a sample at each arrival at `location`, with `evaluate` working on the machine as the
// replay has it there.
QueryResult<Sample> Queries::values(std::uint16_t location, const Evaluate& evaluate,
                                    std::size_t limit) {
    QueryResult<Sample> result;
    Replay replay(machine_, recorder_);
    RunLimits limits;
    limits.breakpoints.set(location);
    replay.run_all(limits, [&](const Stop& stop) {
        if (stop.reason != StopReason::breakpoint) return true;
        // Tested before the evaluation, so that none is made for a row that will not be kept.
        if (result.rows.size() == limit) {
            result.limited = true;
            return false;
        }
        // The position as it is, without the - 1 of the watches: a breakpoint stops before its
        // instruction, so the sample shows the state that this instruction is about to work on.
        result.rows.push_back(Sample{Moment{replay.position(), stop.pc}, evaluate(machine_)});
        return true;
    });
    result.interrupted = replay.interrupted;
    return result;
}

// Rows come in the order of the calls, and a row is filled in further when its call closes. For
// one routine the replay stops at breakpoints; for every routine a hook picks out the calls and
// returns.
QueryResult<Call> Queries::calls(std::optional<std::uint16_t> routine, std::size_t limit) {
    QueryResult<Call> result;
    Replay replay(machine_, recorder_);
    Frames frames(result.rows);
    RunLimits limits;
    // Asked only when another call has been found. The replay then ends there, and the calls still
    // open are closed at that position as running.
    const auto full = [&] {
        if (result.rows.size() < limit) return false;
        result.limited = true;
        return true;
    };
    if (routine) {
        // A breakpoint at the routine, and one at the return address of each
        // open call. An arrival at the routine is a call when the stack's
        // top holds the address after a CALL or CAL of it.
        limits.breakpoints.set(*routine);
        // The return addresses that have breakpoints now; few calls are open at once.
        std::vector<std::uint16_t> returns;
        // Clears and sets anew rather than removing one address: two open calls of a recursion can
        // share a return address, and its breakpoint must stay when only the inner one returns.
        const auto set_breakpoints = [&] {
            for (const std::uint16_t address : returns) {
                // The routine can itself begin at a return address; its own breakpoint has to last
                // for the whole query.
                if (address != *routine) limits.breakpoints.clear(address);
            }
            returns.clear();
            for (const std::size_t k : frames.open()) {
                returns.push_back(result.rows[k].return_address);
                limits.breakpoints.set(result.rows[k].return_address);
            }
        };
        replay.run_all(limits, [&](const Stop& stop) {
            // The instruction before the first of the recording is not in it.
            const bool at_start = replay.position() == recorder_.first();
            if (stop.reason != StopReason::breakpoint) return true;
            const MachineState& s = machine_.state();
            const std::uint64_t t = replay.position();
            // Returns come before a new call, as one stop can be both when the routine begins at
            // an open call's return address. The other way round, the new call would be weighed
            // against one that is already over.
            bool changed = frames.at(t, stop.pc, s);
            if (stop.pc == *routine && !at_start) {
                // The top two bytes of the stack, low byte first, with R wrapping from FF to 00.
                const auto back = static_cast<std::uint16_t>(
                    s.iram[s.r] | s.iram[static_cast<std::uint8_t>(s.r + 1)] << 8);
                std::optional<std::uint16_t> caller;
                // The return address does not tell the length of the call, so both are tried: for
                // 0103 a CALL at 0100, then a CAL at 0101. call_at must give back the same return
                // address, which rules out an instruction of the other length. An arrival by a
                // plain jump finds no match and makes no row.
                for (const std::uint16_t length : {3, 2}) {
                    const auto pc = static_cast<std::uint16_t>(back - length);
                    const auto made = call_at(s, pc);
                    if (made && made->first == *routine && made->second == back) {
                        caller = pc;
                        break;
                    }
                }
                if (caller && !frames.reentry(*routine, s.r, back)) {
                    if (full()) return false;
                    Call c;
                    c.routine = *routine;
                    // The breakpoint is at the entry, so the call is the instruction before, t -
                    // 1.
                    c.call = Moment{t - 1, *caller};
                    c.return_address = back;
                    c.on_entry = Registers::of(s);
                    frames.called(std::move(c), t);
                    changed = true;
                }
            }
            // Other stops leave the set of open calls as it was, and so the breakpoints too.
            if (changed) set_breakpoints();
            return true;
        });
    } else {
        // Every CALL and CAL, seen before it runs; the entry once it has.
        Hooks hooks;
        // Set at a call and taken back at the next stop. It makes the hook stop at the very next
        // instruction, whatever that is, since the registers at entry exist only once the call has
        // run.
        bool entry_due = false;
        hooks.on_exec(0, memory_size, [&](std::uint16_t pc) {
            if (entry_due) return false;
            const MachineState& s = machine_.state();
            if (call_at(s, pc)) return false;
            // The same test as in Frames::at, so that the replay stops for a return but runs on
            // through an instruction that merely has the same address.
            for (const std::size_t k : frames.open()) {
                const Call& c = result.rows[k];
                if (c.return_address == pc && static_cast<std::uint8_t>(c.on_entry.r + 2) == s.r)
                    return false;
            }
            return true;
        });
        limits.hooks = &hooks;
        // A call seen but not yet run: it waits here for its registers and is not among the rows.
        std::optional<Call> calling;
        replay.run_all(limits, [&](const Stop& stop) {
            if (stop.reason != StopReason::hook) return true;
            const MachineState& s = machine_.state();
            const std::uint64_t t = replay.position();
            // The order matters, as one stop can do all three steps: complete the call just made,
            // close the one that returns here, and note a new call if the routine's first
            // instruction is one itself.
            if (entry_due) {
                entry_due = false;
                calling->on_entry = Registers::of(s);
                frames.called(std::move(*calling), t);
                calling.reset();
            }
            frames.at(t, stop.pc, s);
            if (const auto made = call_at(s, stop.pc)) {
                if (full()) return false;
                calling = Call{};
                calling->routine = made->first;
                // The hook stops before the call runs, so its number is t itself.
                calling->call = Moment{t, stop.pc};
                calling->return_address = made->second;
                entry_due = true;
            }
            return true;
        });
        // The recording can end right after a call. No hook saw its entry then, but the machine
        // stands at it and still has the registers.
        if (calling && !replay.interrupted) {
            calling->on_entry = Registers::of(machine_.state());
            frames.called(std::move(*calling), replay.position());
        }
    }
    // After the replay in both ways, while the machine still stands where it ended; the position
    // there is the end of the counts.
    frames.finish(replay.position(), replay.ended);
    result.interrupted = replay.interrupted;
    return result;
}

QueryResult<OutputByte> Queries::output(std::size_t limit) {
    QueryResult<OutputByte> result;
    Replay replay(machine_, recorder_);
    Hooks hooks;
    std::optional<PortAccess> printed;
    // Only opcode_outa counts as output; other port accesses let the run go on. The byte is kept
    // in `printed`, since the number of the instruction is known only at the stop.
    hooks.on_port([&](const PortAccess& access) {
        if (access.opcode != opcode_outa) return true;
        printed = access;
        return false;
    });
    RunLimits limits;
    limits.hooks = &hooks;
    replay.run_all(limits, [&](const Stop& stop) {
        // A stop that ends the program is taken too, so that a byte printed just before it is not
        // lost.
        if (!printed || (stop.reason != StopReason::hook && !stop.ended())) return true;
        if (result.rows.size() == limit) {
            result.limited = true;
            return false;
        }
        // The index is the count of rows before this one, so it starts at 0 and has no gaps.
        result.rows.push_back(OutputByte{Moment{replay.position() - 1, printed->pc},
                                         result.rows.size(), printed->value});
        // Otherwise a later stop at the end of the program would add the same byte again.
        printed.reset();
        return true;
    });
    result.interrupted = replay.interrupted;
    return result;
}

std::vector<OutputLine> Queries::lines(const std::vector<OutputByte>& bytes) {
    std::vector<OutputLine> lines;
    bool open = false;
    for (const OutputByte& b : bytes) {
        // A line takes the moment and index of its first byte, even if that is the newline. The
        // bytes A, newline, newline, B give "A", "" and "B"; a newline at the very end opens no
        // further line.
        if (!open) {
            lines.push_back(OutputLine{b.at, b.index, {}});
            open = true;
        }
        if (b.byte == '\n') {
            open = false;
        } else {
            lines.back().text.push_back(static_cast<char>(b.byte));
        }
    }
    return lines;
}

// --- origin ----------------------------------------------------------------------------------

namespace {

// A byte, or a processor register or flag, whose writer is looked for.
struct Target {
    Space space = Space::memory;
    std::uint16_t address = 0;
    PlaceKind kind = PlaceKind::memory;
    // The order serves the maps below. A register or flag is entered with a fixed space and
    // address, so two targets of the same kind count as equal.
    bool operator<(const Target& o) const {
        return std::tie(kind, space, address) < std::tie(o.kind, o.space, o.address);
    }
};

// One step of the explanation, kept in a flat list; the tree is built from it at the end.
struct Node {
    Target target;
    std::uint32_t value = 0;
    std::uint64_t before = 0;  // the moment asked about: a write by an earlier instruction
    Source source = Source::initial;
    // Stays at its default when no writer is found.
    Moment at;
    // Indexes into the list of nodes, which moves as it grows.
    std::vector<std::size_t> reads;
    // The same write is explained at an earlier node, so this one has no reads.
    bool repeated = false;
};

Place place_of(const Target& t) {
    if (t.kind == PlaceKind::memory || t.kind == PlaceKind::iram) {
        Place p;
        p.kind = t.kind;
        p.start = t.address;
        return p;
    }
    return Place::processor(t.kind);
}

}  // namespace

// Works through a queue: finds the writer of a byte, then adds the bytes which that instruction
// read as new questions, asked for the moment before it.
QueryResult<Origin> Queries::origin(const Place& place, const OriginOptions& options) {
    QueryResult<Origin> result;
    Replay replay(machine_, recorder_);
    Recorder& rec = recorder_;
    std::vector<Node> nodes;
    std::deque<std::size_t> queue;
    // Where no write is to be found before a moment: none before earlier ones either.
    std::map<Target, std::uint64_t> unwritten_before;
    std::map<std::pair<Target, std::uint64_t>, std::size_t> explained;  // a write's first node

    // Gives an index rather than a reference, which the next added node could make invalid.
    const auto add_node = [&](const Target& t, std::uint32_t value, std::uint64_t before) {
        Node n;
        n.target = t;
        n.value = value;
        n.before = before;
        nodes.push_back(n);
        queue.push_back(nodes.size() - 1);
        return nodes.size() - 1;
    };
    std::vector<std::size_t> roots;
    if (place.bytes()) {
        const Space space = place.kind == PlaceKind::iram ? Space::iram : Space::memory;
        // Each byte has a root and so a row of its own, because the bytes of one place can have
        // different writers. Their values are read here, before the first search moves the
        // machine.
        for (std::uint32_t i = 0; i < cut(place); ++i) {
            const Target t{space, static_cast<std::uint16_t>(place.start + i), place.kind};
            roots.push_back(add_node(t, byte_of(machine_.state(), space, t.address), replay.from));
        }
    } else {
        roots.push_back(add_node(Target{Space::memory, 0, place.kind},
                                 value_of(place, machine_.state()), replay.from));
    }

    // The last instruction before `before` that wrote the byte (or changed
    // the register or flag).
    const auto find_writer = [&](const Target& t, std::uint64_t before) -> std::optional<Moment> {
        if (before <= rec.first()) return std::nullopt;
        const auto known = unwritten_before.find(t);
        // If nothing wrote the byte before step 500, nothing did before 300, so the search can be
        // left out.
        if (known != unwritten_before.end() && before <= known->second) return std::nullopt;
        std::optional<Moment> found;
        RunLimits limits;
        limits.hooks = &replay.none;
        limits.interruptible = true;
        if (t.kind == PlaceKind::memory || t.kind == PlaceKind::iram) {
            // The instruction just before, then the search back from there.
            limits.watches.push_back(Watch{t.space == Space::iram, t.address, 1, WatchKind::write});
            rec.seek(before - 1);
            // Read before the step is run, which moves pc on.
            const std::uint16_t pc = machine_.state().pc;
            limits.max_steps = 1;
            limits.recorder = &rec;
            // Many bytes were written by the very last instruction, and this answers for them with
            // a single step.
            if (machine_.run(limits).reason == StopReason::watch) return Moment{before - 1, pc};
            limits.max_steps = no_step_limit;
            limits.recorder = nullptr;
            const std::optional<Stop> back = rec.reverse(limits);
            // Returns without reaching the note in unwritten_before below: a search that was cut
            // short proves nothing about earlier writes.
            if (back && back->reason == StopReason::interrupted) {
                replay.interrupted = true;
                return std::nullopt;
            }
            if (back) found = Moment{rec.position() - 1, back->access_pc};
        } else {
            // A register or flag: searched forward for its last change, which
            // the hook sees before the instruction after it.
            const Place p = place_of(t);
            // Only a root can be a register or flag, since the reads of an instruction are bytes;
            // this pass over the recording is therefore made at most once in a query.
            std::uint32_t last = 0;
            std::uint16_t previous = 0;  // the pc of the instruction before
            Hooks hooks;
            hooks.on_exec(0, memory_size, [&](std::uint16_t pc) {
                if (value_of(p, machine_.state()) != last) return false;
                previous = pc;
                return true;
            });
            limits.hooks = &hooks;
            limits.recorder = &rec;
            rec.seek(rec.first());
            last = value_of(p, machine_.state());
            // Each change found replaces the one before it, so the last before the moment asked
            // about remains.
            while (rec.position() < before) {
                limits.max_steps = before - rec.position();
                const Stop stop = machine_.run(limits);
                if (stop.reason == StopReason::interrupted) {
                    replay.interrupted = true;
                    return std::nullopt;
                }
                // The budget is used up, or the program ended: there is nothing more to see before
                // the moment.
                if (stop.reason != StopReason::hook) break;
                found = Moment{rec.position() - 1, previous};
                last = value_of(p, machine_.state());
                previous = stop.pc;
            }
            // The last instruction's change, seen only now.
            if (value_of(p, machine_.state()) != last) found = Moment{rec.position() - 1, previous};
        }
        // Keeps the latest moment known; the map gives 0 for a target that is new to it.
        if (!found) unwritten_before[t] = std::max(unwritten_before[t], before);
        return found;
    };
    // The bytes that the instruction at `step` read, in order, with their values.
    const auto reads_of = [&](std::uint64_t step) {
        std::vector<MemoryRead> reads;
        // Runs the one instruction again from the state before it, with hooks that write down its
        // reads.
        rec.seek(step);
        Hooks hooks;
        const auto note = [&](const MemoryRead& r) {
            reads.push_back(r);
            return true;
        };
        // Both spaces go to the same list, which keeps the order of reads that alternate between
        // them.
        hooks.on_read(Space::memory, 0, memory_size, note);
        hooks.on_read(Space::iram, 0, iram_size, note);
        RunLimits limits;
        limits.hooks = &hooks;
        limits.recorder = &rec;
        limits.max_steps = 1;
        // An interruption here would leave the list short without a sign; the next search takes it
        // instead.
        limits.interruptible = false;
        machine_.run(limits);
        return reads;
    };

    // First in, first out: the steps nearest to the place asked about are explained first, so a
    // limit on the nodes cuts off the far ones.
    while (!queue.empty() && !replay.interrupted) {
        const std::size_t k = queue.front();
        queue.pop_front();
        const Target t = nodes[k].target;
        const std::optional<Moment> writer = find_writer(t, nodes[k].before);
        // Without an answer from the search, the node must not be taken for one that was never
        // written.
        if (replay.interrupted) break;
        if (!writer) {
            // Memory without a writer came from the loaded program where its map says so; anything
            // else is as it was at the start.
            nodes[k].source = t.kind == PlaceKind::memory && machine_.loaded()[t.address]
                                  ? Source::loaded
                                  : Source::initial;
            continue;
        }
        nodes[k].at = *writer;
        // The opcode is read at the moment of the write, as the code there can have changed since.
        rec.seek(writer->step);
        const std::uint8_t opcode = machine_.state().memory[writer->pc];
        nodes[k].source = opcode == opcode_ina                            ? Source::console
                          : opcode == opcode_inb || opcode == opcode_outb ? Source::service
                                                                          : Source::written;
        // The byte and the step of its write, not the moment asked about: if a byte is asked for
        // before 900 and before 700 and was written at 650, both are the same write and the second
        // is marked as repeated. Without this, shared inputs would be explained again on each path
        // to them.
        const auto key = std::pair{t, writer->step};
        if (explained.count(key) != 0) {
            nodes[k].repeated = true;
            continue;
        }
        explained[key] = k;
        // Input from outside the program has no reads to follow, so it is a leaf like a byte from
        // the start.
        if (!options.tree || nodes[k].source != Source::written) continue;
        for (const MemoryRead& r : reads_of(writer->step)) {
            // The roots count as well. Nodes already in the queue still get their source; only new
            // ones are no longer added.
            if (nodes.size() >= options.max_nodes) {
                result.limited = true;
                break;
            }
            const PlaceKind kind = r.space == Space::iram ? PlaceKind::iram : PlaceKind::memory;
            // Added in a statement of its own, since it can move the nodes; nodes[k] is looked up
            // afterwards. The child is asked about before the writer's step, so the moments grow
            // smaller at each level and the walk comes to an end.
            const std::size_t child =
                add_node(Target{r.space, r.address, kind}, r.value, writer->step);
            nodes[k].reads.push_back(child);
        }
    }
    result.interrupted = replay.interrupted;

    // A lambda cannot name itself, so it is passed to itself. The recursion ends because a child
    // has a higher index than the node that reads it.
    const auto build = [&](const auto& self, std::size_t k) -> Origin {
        const Node& n = nodes[k];
        Origin o;
        o.space = n.target.space;
        o.address = n.target.address;
        o.kind = n.target.kind;
        o.value = n.value;
        o.source = n.source;
        o.at = n.at;
        o.repeated = n.repeated;
        for (const std::size_t c : n.reads) o.reads.push_back(self(self, c));
        return o;
    };
    for (const std::size_t k : roots) result.rows.push_back(build(build, k));
    return result;
}

// --- the front ends' side ------------------------------------------------------------------

namespace {

// The result is a view into the caller's text, which must outlive it.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// `word` must be in lower case; the text may be in either. A blank has to follow: "IRAM 30"
// matches, while "iram" alone and "iramx" do not and are read as expressions. The first test also
// keeps the look at that blank inside the text.
bool starts_with_word(std::string_view text, std::string_view word) {
    if (text.size() <= word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        const char c = text[i];
        if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != word[i]) return false;
    }
    return text[word.size()] == ' ' || text[word.size()] == '\t';
}

// Nothing for pc and for the registers that live in internal RAM, which have a place there.
std::optional<PlaceKind> processor_place(Expression::Register r) {
    switch (r) {
        case Expression::Register::p:
            return PlaceKind::p;
        case Expression::Register::q:
            return PlaceKind::q;
        case Expression::Register::r:
            return PlaceKind::r;
        case Expression::Register::dp:
            return PlaceKind::dp;
        case Expression::Register::c:
            return PlaceKind::carry;
        case Expression::Register::z:
            return PlaceKind::zero;
        default:
            return std::nullopt;
    }
}

}  // namespace

// Reads either "iram" with an index, or an expression that is a lone register or an address.
// Expressions are evaluated once, in the present state, so the place stays fixed during the
// replay.
Result<Place> parse_place(const Debugger& d, std::string_view text) {
    text = trimmed(text);
    if (text.empty()) return Result<Place>::fail("no place given");
    // The length of an artificial array, "@N", after the last bracket.
    std::optional<std::uint32_t> length;
    const std::size_t at = text.rfind('@');
    // With a bracket after it, the @ is inside the expression and is left to the parser.
    if (at != std::string_view::npos && text.find(']', at) == std::string_view::npos) {
        const std::string_view count = trimmed(text.substr(at + 1));
        std::uint32_t n = 0;
        // Six digits hold any length that could fit and keep the count and the later sum far from
        // overflowing 32 bits. For longer or other text the number is nonsense, but it is refused
        // below.
        bool digits = !count.empty() && count.size() <= 6;
        for (const char c : count) {
            if (c < '0' || c > '9') digits = false;
            n = n * 10 + static_cast<std::uint32_t>(c - '0');
        }
        if (!digits || n == 0) {
            return Result<Place>::fail("bad length \"" + std::string(count) +
                                       "\" after @ (a decimal count)");
        }
        length = n;
        text = trimmed(text.substr(0, at));
    }
    Place place;
    if (starts_with_word(text, "iram")) {
        const std::string_view index = trimmed(text.substr(4));
        // A register's name, with its '$' or without, before a hex index.
        std::string name(index.starts_with('$') ? index.substr(1) : index);
        for (char& c : name) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        constexpr std::pair<const char*, std::uint8_t> ports[] = {{"porta", reg::port_a},
                                                                  {"portb", reg::port_b},
                                                                  {"portf", reg::port_f},
                                                                  {"portc", reg::port_c}};
        for (const auto& [port, at] : ports) {
            if (name == port) return Place::iram(at, length.value_or(1));
        }
        // "a" is both a hex digit and a register's name; the name goes first, and "0a" means the
        // index. Letters that name no register are parsed as an index after all.
        const bool letters =
            !name.empty() && name.size() <= 2 &&
            std::all_of(name.begin(), name.end(), [](char c) { return c >= 'a' && c <= 'z'; });
        const Result<Expression> named = d.parse("$" + name);
        const Result<Expression> e =
            letters && named && named->only_register() ? named : d.parse(index);
        if (!e) return Result<Place>::fail(e.error);
        std::int64_t value = 0;
        unsigned width = 1;
        // A register that lives in internal RAM stands for its own index there. Any other is
        // evaluated like an expression: with R at F0, "iram r" is the byte at F0.
        if (const auto r = e->only_register(); r && register_iram_index(*r) >= 0) {
            value = register_iram_index(*r);
            width = static_cast<unsigned>(register_width(*r));
        } else {
            const Result<std::int64_t> v = e->evaluate(d.machine().state());
            if (!v) return Result<Place>::fail(v.error);
            value = *v;
        }
        // Tested before the cast, which would turn 100 into 00.
        if (value < 0 || value > 0xFF) {
            return Result<Place>::fail("\"" + std::string(index) +
                                       "\" is no index of internal RAM (00 to ff)");
        }
        // A word only where a two-byte register is named without a length; with @N the bytes count
        // one by one.
        place = Place::iram(static_cast<std::uint8_t>(value), length.value_or(width),
                            !length && width == 2);
    } else {
        const Result<Expression> e = d.parse(text);
        if (!e) return Result<Place>::fail(e.error);
        // A register by itself means the register, not the address it holds.
        if (const auto r = e->only_register()) {
            if (length) {
                return Result<Place>::fail(std::string("$") + register_name(*r) +
                                           " is a register: it takes no @ length");
            }
            if (register_iram_index(*r) >= 0) {
                const int width = register_width(*r);
                return Place::iram(static_cast<std::uint8_t>(register_iram_index(*r)),
                                   static_cast<std::uint32_t>(width), width == 2);
            }
            // What is left after this is pc, for which a history would have a row at every
            // instruction.
            if (const auto kind = processor_place(*r)) return Place::processor(*kind);
            return Result<Place>::fail(
                "$pc changes at every instruction: \"values $pc at LOC\" follows it");
        }
        const Result<std::int64_t> v = e->evaluate(d.machine().state());
        if (!v) return Result<Place>::fail(v.error);
        if (*v < 0 || *v > 0xFFFF) {
            return Result<Place>::fail("\"" + std::string(text) +
                                       "\" is no address (0000 to ffff)");
        }
        place = Place::memory(static_cast<std::uint16_t>(*v), length.value_or(1));
    }
    const std::uint32_t size = place.kind == PlaceKind::iram ? iram_size : memory_size;
    // The sum has 32 bits and cannot wrap: FFFF with a length of 1 gives 10000 and passes, with a
    // length of 2 it is refused.
    if (place.start + place.length > size) {
        return Result<Place>::fail(
            std::string("the place runs past the end of ") +
            (place.kind == PlaceKind::iram ? "internal RAM (ff)" : "memory (ffff)"));
    }
    return place;
}

std::string describe_place(const Debugger& d, const Place& place) {
    switch (place.kind) {
        case PlaceKind::memory: {
            std::string text = d.describe(place.start);
            if (place.length > 1) text += "@" + std::to_string(place.length);
            return text;
        }
        case PlaceKind::iram: {
            // Start and width must both match, so that a single byte is not given the name of a
            // pair that begins there.
            for (const Expression::Register r :
                 {Expression::Register::i, Expression::Register::j, Expression::Register::a,
                  Expression::Register::b, Expression::Register::x, Expression::Register::y,
                  Expression::Register::k, Expression::Register::l, Expression::Register::m,
                  Expression::Register::n}) {
                if (register_iram_index(r) == place.start &&
                    static_cast<std::uint32_t>(register_width(r)) == place.length)
                    return std::string("$") + register_name(r);
            }
            // The index in hex and the length in decimal, the form that parse_place reads.
            std::string text = "iram " + tabrun::hex2(place.start);
            if (place.length > 1) text += "@" + std::to_string(place.length);
            return text;
        }
        case PlaceKind::p:
            return "$p";
        case PlaceKind::q:
            return "$q";
        case PlaceKind::r:
            return "$r";
        case PlaceKind::dp:
            return "$dp";
        case PlaceKind::carry:
            return "$c";
        case PlaceKind::zero:
            return "$z";
    }
    return "?";
}

// The names and lines are those the debugger has now, not a record from the moment itself.
MomentInfo moment_info(const Debugger& d, const Moment& moment) {
    return MomentInfo{moment.step, d.describe(moment.pc), d.line_at(moment.pc)};
}

void Debugger::run_query(const std::function<void()>& query) {
    running_.store(true);
    // A request that came before the query is taken here and passed to the machine, so that the
    // replay stops instead of the request being lost; a debugger that is being left does the same.
    if (interrupted_.exchange(false) || leaving_.load()) machine_.interrupt();
    query();
    running_.store(false);
    // The request was for this query; kept, it would stop the next run as well.
    interrupted_.store(false);
}

namespace {

// `ask` on the debugger's recording, interruptible; the error when nothing
// is recorded.
template <class Row, class Ask>
Result<QueryResult<Row>> ask_recording(Debugger& d, Ask ask) {
    if (d.recorder() == nullptr) {
        return Result<QueryResult<Row>>::fail(
            "the run is not recorded; \"record\" starts a recording");
    }
    Queries q(d.machine(), *d.recorder());
    QueryResult<Row> result;
    d.run_query([&] { result = ask(q); });
    // Only an error makes the whole answer fail. An interrupted or limited result goes back with
    // its rows and flags.
    if (!result.error.empty()) return Result<QueryResult<Row>>::fail(result.error);
    return result;
}

Result<std::uint16_t> address_of(const Debugger& d, std::string_view text) {
    const Result<Expression> e = d.parse(trimmed(text));
    if (!e) return Result<std::uint16_t>::fail(e.error);
    const Result<std::int64_t> v = e->evaluate(d.machine().state());
    if (!v) return Result<std::uint16_t>::fail(v.error);
    // The range is tested on the wide value, before the cast could fold it into sixteen bits.
    if (*v < 0 || *v > 0xFFFF) {
        return Result<std::uint16_t>::fail("\"" + std::string(trimmed(text)) +
                                           "\" is no address (0000 to ffff)");
    }
    return static_cast<std::uint16_t>(*v);
}

}  // namespace

Result<QueryResult<Change>> history(Debugger& d, std::string_view text,
                                    const HistoryOptions& options) {
    // The text is parsed before the recording is asked for, so a mistake in it is reported even
    // when nothing is recorded.
    const Result<Place> place = parse_place(d, text);
    if (!place) return Result<QueryResult<Change>>::fail(place.error);
    return ask_recording<Change>(d, [&](Queries& q) { return q.history(*place, options); });
}

Result<QueryResult<Sample>> values(Debugger& d, std::string_view expression,
                                   std::string_view location, std::size_t limit) {
    const Result<Expression> e = d.parse(trimmed(expression));
    if (!e) return Result<QueryResult<Sample>>::fail(e.error);
    // The location is evaluated once, now; the expression is evaluated again at each arrival.
    const Result<std::uint16_t> at = address_of(d, location);
    if (!at) return Result<QueryResult<Sample>>::fail(at.error);
    const Expression& value = *e;
    return ask_recording<Sample>(d, [&](Queries& q) {
        return q.values(
            *at,
            [&](const Machine& m) {
                // Uses the state of the replay, not that of the moment when the query was typed.
                const Result<std::int64_t> v = value.evaluate(m.state());
                // A value that cannot be worked out at one arrival keeps its error in its own row,
                // and the replay goes on to the next.
                return v ? Evaluated{*v, {}} : Evaluated{0, v.error};
            },
            limit);
    });
}

Result<QueryResult<Origin>> origin(Debugger& d, std::string_view text,
                                   const OriginOptions& options) {
    const Result<Place> place = parse_place(d, text);
    if (!place) return Result<QueryResult<Origin>>::fail(place.error);
    return ask_recording<Origin>(d, [&](Queries& q) { return q.origin(*place, options); });
}

Result<QueryResult<Call>> calls(Debugger& d, std::string_view routine, std::size_t limit) {
    std::optional<std::uint16_t> at;
    // Blank text leaves the routine unset, which asks for the calls of every routine.
    if (!trimmed(routine).empty()) {
        const Result<std::uint16_t> address = address_of(d, routine);
        if (!address) return Result<QueryResult<Call>>::fail(address.error);
        at = *address;
    }
    return ask_recording<Call>(d, [&](Queries& q) { return q.calls(at, limit); });
}

Result<QueryResult<OutputByte>> output(Debugger& d, std::size_t limit) {
    return ask_recording<OutputByte>(d, [&](Queries& q) { return q.output(limit); });
}

}  // namespace tabrun
