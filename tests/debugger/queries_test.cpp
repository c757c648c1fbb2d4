// The queries over a recording against a brute force: random programs with
// calls, loops, stack pushes and console input and output are recorded,
// then replayed one instruction at a time with a hook on every byte, and
// every answer of a query must be what that replay shows. A query must also
// leave the machine, its output and its files as they were.
#include "tabrun/queries.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "support/embedded.hpp"
#include "support/process.hpp"
#include "tabrun/assembler.hpp"
#include "tabrun/debugger.hpp"
#include "tabrun/files.hpp"
#include "tabrun/machine.hpp"
#include "tabrun/recorder.hpp"

namespace tabrun::testing {
namespace {

// --- random programs ---------------------------------------------------------------------

// A program of a main loop and routines that call only the ones after them,
// some within CAL's reach below 0x2000; bytes at `buf` are loaded data.
class ProgramMaker {
  public:
    explicit ProgramMaker(unsigned seed) : rng_(seed) {}

    // Builds the source in two parts: s holds the main program, the even routines and the helpers
    // from 2000 up, low the odd routines from 1000 up, where CAL can reach them. The parts are
    // joined at the end, followed by the data at buf.
    std::string make() {
        const int routines = 2 + pick(4);
        std::string s =
            "port_a = $5c\nport_c = $5f\nbuf = $3000\ninbuf = $3010\n"
            "        .org $2000\n        .exec start\n"
            "start:  LIA $5b\n        STR\n";
        // LOOP counts on the byte pushed here and runs its body once more than that number, so 2
        // to 11 gives 3 to 12 rounds of the main loop.
        s += "        LIA " + std::to_string(2 + pick(10)) + "\n        PUSH\nouter:\n";
        // The main program passes -1 as its own number, so that routine 0 is among those it may
        // call.
        s += ops(-1, routines, 4 + pick(10), 0);
        // A recursion a few levels deep, and a call that never returns: its
        // routine drops the return address and jumps back.
        s += "        LIP 11\n        LIA " + std::to_string(1 + pick(4)) +
             "\n        EXAM\n        CALL deep\n";
        // The NOP keeps left apart from the return address of CALL leave. Were they the same
        // address, the jump back would arrive there with R two higher, just as after a RET, and
        // the call would count as returned.
        s += pick(2) ? "        CALL leave\n        NOP\nleft:\n" : "left:\n";
        s += ops(-1, routines, pick(4), 0);
        s +=
            "        LOOP outer\n        LIP port_c\n        LIA $08\n        EXAM\n        OUTC\n";
        std::string low = "        .org $1000\n";
        for (int k = 0; k < routines; ++k) {
            std::string body =
                routine_name(k) + ":\n" + ops(k, routines, 3 + pick(6), 0) + "        RET\n";
            (k % 2 == 1 ? low : s) += body;
        }
        // deep counts register 11 down and calls itself until it is zero: set to 3, it goes 2, 1,
        // 0, with three calls open at once. All the inner calls share one return address, so only
        // the level of R tells them apart.
        s += "deep:   DECN\n        JRZP .done\n        CALL deep\n.done:  RET\n";
        // The two POPs take off the two bytes of the return address, which brings R back to its
        // level before the call.
        s += "leave:  POP\n        POP\n        JP left\n";
        s += low;
        // Sixteen loaded bytes fill 3000 to 300F. The input buffer from 3010 on gets no data, so
        // an unwritten byte there has the origin initial instead of loaded.
        s += "        .org buf\n        .db";
        for (int i = 0; i < 16; ++i) s += (i ? ", " : " ") + std::to_string(pick(256));
        s += "\n";
        return s;
    }

  private:
    // n must be above zero. The remainder depends on nothing but the generator, whose numbers the
    // standard fixes for a given seed.
    int pick(int n) { return static_cast<int>(rng_() % static_cast<unsigned>(n)); }
    static std::string routine_name(int k) { return named('r', k); }
    // Written out by hand: GCC 12 warns falsely on "r" + std::to_string(k).
    static std::string named(char letter, int k) {
        std::string s(1, letter);
        s += std::to_string(k);
        return s;
    }
    // The count runs on through the whole program, so no two labels clash. The letter l also lets
    // Recorded tell these labels from the routines.
    std::string label() { return named('l', labels_++); }
    std::string n() { return std::to_string(pick(256)); }

    std::string ops(int self, int routines, int count, int depth) {
        std::string s;
        for (int i = 0; i < count; ++i) s += op(self, routines, depth);
        return s;
    }

    // Writes one operation of the routine numbered self. The last four cases nest further
    // operations and are out of reach at depth 2, which bounds the recursion. Each PUSH is paired
    // with a POP or with the LOOP that counts on it, so that a RET finds its return address on top
    // of the stack.
    std::string op(int self, int routines, int depth) {
        switch (pick(depth < 2 ? 18 : 14)) {
            case 0:
                return "        LIA " + n() + "\n";
            case 1:
                return "        LIB " + n() + "\n";
            case 2:
                return pick(2) ? "        INCA\n" : "        DECA\n";
            case 3:
                return "        ADIA " + n() + "\n";
            case 4:
                return "        LIP " + std::to_string(8 + pick(4)) + "\n        EXAM\n";
            case 5:
                return "        LIP " + std::to_string(8 + pick(4)) + "\n        ADM\n";
            case 6:
                return "        LIDP buf+" + std::to_string(pick(16)) + "\n        STD\n";
            case 7:
                return "        LIDP buf+" + std::to_string(pick(16)) + "\n        LDD\n";
            case 8:
                return pick(2) ? "        IX\n" : "        DY\n";
            case 9:
                return pick(2) ? "        SC\n" : "        RC\n";
            // The jump depends on what A holds, so the same code takes different paths from one
            // round to the next.
            case 10: {
                const std::string skip = label();
                return "        CPIA " + n() + "\n        JRZP " + skip + "\n        INCB\n" +
                       skip + ":\n";
            }
            case 11:
                return "        INA\n        LIDP inbuf+" + std::to_string(pick(4)) +
                       "\n        STD\n";
            case 12:
                return "        LIP port_a\n        EXAM\n        OUTA\n";
            case 13: {
                // The last routine has none after it to call; without this case pick would be
                // asked for a number below zero.
                if (self + 1 >= routines) return "        NOP\n";
                // Picks from self + 1 to routines - 1: routine 1 of 4 calls 2 or 3. As calls go to
                // higher numbers, these routines cannot recurse, and the program comes to an end.
                const int k = self + 1 + pick(routines - self - 1);
                // CAL is chosen for odd routines alone, because the even ones lie at 2000 and
                // above.
                return (k % 2 == 1 && pick(2) ? "        CAL " : "        CALL ") +
                       routine_name(k) + "\n";
            }
            case 14:
            case 15:
                return "        PUSH\n" + ops(self, routines, 1 + pick(3), depth + 1) +
                       "        POP\n";
            default: {
                const std::string loop = label();
                // A count of 0 to 2 runs the body one to three times.
                return "        LIA " + std::to_string(pick(3)) + "\n        PUSH\n" + loop +
                       ":\n" + ops(self, routines, 1 + pick(4), depth + 1) + "        LOOP " +
                       loop + "\n";
            }
        }
    }

    std::mt19937 rng_;
    int labels_ = 0;
};

// --- the brute force ---------------------------------------------------------------------

struct Access {
    Space space;
    bool write;
    std::uint16_t address;
    std::uint8_t value;
    // For a read this equals value, as nothing changed.
    std::uint8_t old_value;
};

// One instruction of the recording as a replay with a hook everywhere saw it.
struct Executed {
    std::uint64_t step;
    std::uint16_t pc;
    // The state in which the instruction began; its pc is that of the instruction itself.
    MachineState before;  // without memory
    MachineState after;
    std::vector<Access> accesses;
    // The byte the instruction sent to the console, if it sent one.
    std::optional<std::uint8_t> printed;
};

// Copies the registers, flags and internal RAM and leaves out memory, of which a copy for each
// instruction would be large. Whoever needs an opcode later reads it from the machine.
MachineState registers_of(const MachineState& s) {
    MachineState r;
    r.pc = s.pc, r.dp = s.dp, r.p = s.p, r.q = s.q, r.r = s.r;
    r.carry = s.carry, r.zero = s.zero;
    std::memcpy(r.iram, s.iram, iram_size);
    return r;
}

// Replays the whole recording from its first moment, one instruction per run, and gathers what the
// hooks report. It leaves the recorder at the end, so a caller that wants another moment must seek
// to it afterwards.
std::vector<Executed> brute_force(Machine& m, Recorder& rec) {
    std::vector<Executed> all;
    Hooks hooks;
    std::vector<Access> accesses;
    std::optional<std::uint8_t> printed;
    // The callbacks stay registered for the whole replay and write to the two shared locals above,
    // which are cleared before each instruction.
    const auto wrote = [&](const MemoryWrite& w) {
        accesses.push_back({w.space, true, w.address, w.value, w.old_value});
        return true;
    };
    const auto read = [&](const MemoryRead& r) {
        accesses.push_back({r.space, false, r.address, r.value, r.value});
        return true;
    };
    hooks.on_write(Space::memory, 0, memory_size, wrote);
    hooks.on_write(Space::iram, 0, iram_size, wrote);
    hooks.on_read(Space::memory, 0, memory_size, read);
    hooks.on_read(Space::iram, 0, iram_size, read);
    hooks.on_port([&](const PortAccess& p) {
        // 5D is OUTA, the instruction that prints; other port instructions leave printed empty.
        if (p.opcode == 0x5D) printed = p.value;
        return true;
    });
    rec.seek(rec.first());
    while (rec.position() < rec.end()) {
        Executed e;
        e.step = rec.position();
        e.pc = m.state().pc;
        e.before = registers_of(m.state());
        accesses.clear();
        printed.reset();
        // With the recorder in the limits the machine follows the recording, and each run of one
        // step moves the position on by one, which is what ends the loop.
        RunLimits one;
        one.max_steps = 1;
        one.recorder = &rec;
        one.hooks = &hooks;
        m.run(one);
        e.after = registers_of(m.state());
        e.accesses = accesses;
        e.printed = printed;
        all.push_back(std::move(e));
    }
    return all;
}

// What each query should give, from the brute force.
std::vector<Change> expected_history(const std::vector<Executed>& run, const Place& place,
                                     bool accesses) {
    std::vector<Change> rows;
    // Flags and the processor's own registers fall to Space::memory here, but the first branch
    // below deals with them before the value is used.
    const Space space = place.kind == PlaceKind::iram ? Space::iram : Space::memory;
    for (const Executed& e : run) {
        const Moment at{e.step, e.pc};
        // A place without bytes has no accesses to go by, so its value before the instruction is
        // compared with the value after, and gives one row at most.
        if (!place.bytes()) {
            const std::uint32_t was = value_of(place, e.before);
            const std::uint32_t now = value_of(place, e.after);
            if (was != now) rows.push_back({at, Space::memory, 0, true, was, now});
            continue;
        }
        // A word changes as a whole: going from 12FF to 1300 writes two bytes but makes one row.
        // When accesses are asked for, it is listed byte by byte below instead.
        if (place.word && !accesses) {
            const std::uint32_t was = value_of(place, e.before);
            const std::uint32_t now = value_of(place, e.after);
            if (was != now) rows.push_back({at, space, place.start, true, was, now});
            continue;
        }
        for (const Access& a : e.accesses) {
            // The lower bound is tested first, so the difference is not negative when it is
            // compared with the length as an unsigned number.
            if (a.space != space || a.address < place.start ||
                static_cast<std::uint32_t>(a.address - place.start) >= place.length)
                continue;
            // A plain history leaves out reads and writes that stored the value already there.
            if (!accesses && (!a.write || a.value == a.old_value)) continue;
            rows.push_back({at, space, a.address, a.write, a.old_value, a.value});
        }
    }
    return rows;
}

// The low byte lies at R and the high byte above it: 05 at 58 and 20 at 59 give 2005. The second
// index is cut to a byte, so it wraps from FF to 00.
std::uint16_t return_address_of(const MachineState& s) {
    return static_cast<std::uint16_t>(s.iram[s.r] | s.iram[static_cast<std::uint8_t>(s.r + 1)]
                                                        << 8);
}

// The calls, as every instruction shows them: a CALL or CAL runs, and the
// routine is entered; it returns when pc is back at the return address with
// R above it; a call at or above an open one's level has left that one.
std::vector<Call> expected_calls(const std::vector<Executed>& run, const Machine& m,
                                 std::optional<std::uint16_t> routine, bool ended) {
    std::vector<Call> rows;
    // Indices into rows of the calls still open, the innermost last. Indices stay good when rows
    // grows, where pointers would not.
    std::vector<std::size_t> open;
    // Parallel to rows: the step at which each routine was entered, that is, of its first
    // instruction and not of the call.
    std::vector<std::uint64_t> entries;
    const auto close = [&](std::size_t k, CallEnd how, std::uint64_t step) {
        rows[k].end = how;
        rows[k].instructions = step - entries[k];
    };
    std::uint64_t end = run.empty() ? 0 : run.back().step + 1;
    // Runs one round past the last instruction, on the state it left, so that a call or return
    // made by that instruction is seen too. The run must not be empty, as that round looks at its
    // last element.
    for (std::size_t i = 0; i <= run.size(); ++i) {
        const MachineState& s = i < run.size() ? run[i].before : run.back().after;
        const std::uint64_t t = i < run.size() ? run[i].step : end;
        const std::uint16_t pc = i < run.size() ? run[i].pc : s.pc;
        // Looks from the innermost call outwards. When an outer one has returned, the calls inside
        // it were left without a return of their own and are closed first.
        for (std::size_t j = open.size(); j-- > 0;) {
            Call& c = rows[open[j]];
            // The return address alone would not do, as nested calls of deep share it. A call
            // entered with R at 56 has returned when R is 58, once its two address bytes are off
            // the stack.
            if (c.return_address != pc || static_cast<std::uint8_t>(c.on_entry.r + 2) != s.r)
                continue;
            for (std::size_t k = open.size() - 1; k > j; --k) close(open[k], CallEnd::left, t);
            close(open[j], CallEnd::returned, t);
            c.returned = Moment{t, pc};
            c.on_return = Registers::of(s);
            open.resize(j);
            break;
        }
        // Before the first instruction there is none that could have been a call.
        if (i == 0) continue;
        const Executed& prev = run[i - 1];
        // The opcode can be read from the machine at whatever moment it stands, because the
        // programs store only into the two buffers and leave their code as it was.
        const std::uint8_t opcode = m.state().memory[prev.pc];
        if (opcode != 0x78 && opcode < 0xE0) continue;
        // Calls of other routines are dropped before the check for left calls. With a routine
        // given, an open call is thus closed as left by the next call of the same routine, not by
        // just any call.
        if (routine && pc != *routine) continue;
        Call c;
        c.routine = pc;
        c.call = Moment{prev.step, prev.pc};
        c.return_address = return_address_of(s);
        c.on_entry = Registers::of(s);
        // The stack grows downwards, so a call made inside an open one enters with a lower R. If
        // leave was entered at 58 and dropped its address, the next call from the same level
        // enters at 58 too, which shows that leave is no longer open.
        while (!open.empty() && rows[open.back()].on_entry.r <= c.on_entry.r) {
            close(open.back(), CallEnd::left, t);
            open.pop_back();
        }
        // Counts the open calls that are tracked here; with a routine given, these are its own
        // recursive calls.
        c.depth = static_cast<unsigned>(open.size());
        rows.push_back(c);
        entries.push_back(t);
        open.push_back(rows.size() - 1);
    }
    // Whatever is still open runs up to the end of the recording, and how it ends depends on
    // whether the program did.
    for (const std::size_t k : open) close(k, ended ? CallEnd::ended : CallEnd::running, end);
    return rows;
}

// The registers on return are compared just where both calls returned; a call that was left or
// still ran has none.
bool same_call(const Call& a, const Call& b) {
    return a.routine == b.routine && a.call == b.call && a.return_address == b.return_address &&
           a.on_entry == b.on_entry && a.end == b.end && a.returned == b.returned &&
           (!a.returned || a.on_return == b.on_return) && a.instructions == b.instructions &&
           a.depth == b.depth;
}

// The origin tree from the brute force: the last write before a moment, and
// the bytes its instruction read.
Origin expected_origin(const std::vector<Executed>& run, const Machine& m, Space space,
                       std::uint16_t address, std::uint32_t value, std::uint64_t before,
                       std::set<std::pair<std::uint32_t, std::uint64_t>>& seen) {
    // Fills in one node without its reads; expected_origins adds those and queues them.
    Origin o;
    o.space = space;
    o.address = address;
    o.kind = space == Space::iram ? PlaceKind::iram : PlaceKind::memory;
    o.value = value;
    const Executed* writer = nullptr;
    // Searches backwards from the instruction just before the given moment, which is itself left
    // out. An instruction that reads a byte and then overwrites it, such as EXAM, therefore has
    // its read traced to an earlier write and not to its own.
    for (std::size_t i = std::min<std::size_t>(before, run.size()); i-- > 0 && !writer;) {
        for (const Access& a : run[i].accesses) {
            if (a.write && a.space == space && a.address == address) writer = &run[i];
        }
    }
    // No recorded write made the value. A memory byte then came from the loaded program or was
    // there from the start; internal RAM can be the latter alone.
    if (writer == nullptr) {
        o.source = space == Space::memory && m.loaded()[address] ? Source::loaded : Source::initial;
        return o;
    }
    o.at = Moment{writer->step, writer->pc};
    const std::uint8_t opcode = m.state().memory[writer->pc];
    // INA takes its byte from the console, and INB and OUTB belong to the exchange with a host
    // service. The tree ends at such writes, as the value came from outside the program.
    o.source = opcode == 0x4C                     ? Source::console
               : opcode == 0xCC || opcode == 0xDD ? Source::service
                                                  : Source::written;
    // A write already explained is still a write, at the same instruction.
    const std::uint32_t key = (space == Space::iram ? 0x10000u : 0u) | address;
    // The offset in the key keeps internal RAM 0A apart from memory 000A. The first node to reach
    // a write gets its reads, and later ones are marked repeated, so that shared history is not
    // expanded twice.
    if (!seen.insert({key, writer->step}).second) o.repeated = true;
    return o;
}

Origin origin_node(Space space, std::uint16_t address, std::uint32_t value) {
    Origin o;
    o.space = space;
    o.address = address;
    o.kind = space == Space::iram ? PlaceKind::iram : PlaceKind::memory;
    o.value = value;
    return o;
}

// The tree is built breadth first, as the query builds it, so that the
// same nodes fall within the bound.
std::vector<Origin> expected_origins(const std::vector<Executed>& run, const Machine& m,
                                     const Place& place, const MachineState& now, std::uint64_t at,
                                     bool tree, std::size_t max_nodes) {
    struct Pending {
        Origin* node;
        std::uint64_t before;
    };
    std::vector<Origin> roots;
    const Space space = place.kind == PlaceKind::iram ? Space::iram : Space::memory;
    std::set<std::pair<std::uint32_t, std::uint64_t>> seen;
    std::size_t nodes = 0;
    // Each byte of the place gets a root of its own. Roots count towards the bound but are not cut
    // by it: two roots out of 40 leave 38 nodes for reads.
    for (std::uint32_t i = 0; i < place.length; ++i) {
        const auto address = static_cast<std::uint16_t>(place.start + i);
        // The memory bytes come from the machine, so it must stand at the moment the question is
        // about, the same one the saved registers were taken at.
        const std::uint8_t value = space == Space::iram
                                       ? now.iram[static_cast<std::uint8_t>(address)]
                                       : m.state().memory[address];
        roots.push_back(origin_node(space, address, value));
        ++nodes;
    }
    std::vector<std::pair<Origin*, std::uint64_t>> queue;
    // The pointers stay good because roots is complete by now and no longer grows.
    for (Origin& r : roots) queue.push_back({&r, at});
    for (std::size_t q = 0; q < queue.size(); ++q) {
        // Taken as copies: the queue grows further down in this round, and references into it
        // could be left dangling.
        auto [node, before] = queue[q];
        Origin found =
            expected_origin(run, m, node->space, node->address, node->value, before, seen);
        node->source = found.source;
        node->at = found.at;
        node->repeated = found.repeated;
        if (!tree || found.source != Source::written || found.repeated) continue;
        // The step serves as an index, which holds because the recording starts at step 0 and has
        // one entry for each instruction.
        const Executed& w = run[found.at.step];
        std::vector<Access> reads;
        for (const Access& a : w.accesses) {
            if (!a.write) reads.push_back(a);
        }
        node->reads.reserve(reads.size());
        for (const Access& a : reads) {
            // The bound may fall in the middle of an instruction's reads. Nodes already made are
            // still explained as the queue runs out; they just get no children.
            if (nodes >= max_nodes) break;
            ++nodes;
            node->reads.push_back(origin_node(a.space, a.address, a.value));
        }
        // A byte the writer read is explained as of the writer's own step, so each level of the
        // tree lies earlier in the run than the one above. The children are queued once the list
        // is full and no longer moves.
        for (Origin& child : node->reads) queue.push_back({&child, found.at.step});
    }
    return roots;
}

void expect_same_origin(const Origin& got, const Origin& want, const std::string& where) {
    ASSERT_EQ(got.space, want.space) << where;
    ASSERT_EQ(got.address, want.address) << where;
    EXPECT_EQ(got.value, want.value) << where;
    EXPECT_EQ(got.source, want.source) << where << " at " << want.address;
    // Loaded and initial values have no instruction behind them, so there is no moment to compare.
    if (want.source != Source::loaded && want.source != Source::initial) {
        EXPECT_EQ(got.at, want.at) << where;
    }
    EXPECT_EQ(got.repeated, want.repeated) << where;
    // Must stop this function on a mismatch, since the loop below uses one index for both lists.
    ASSERT_EQ(got.reads.size(), want.reads.size()) << where << " step " << want.at.step;
    for (std::size_t i = 0; i < got.reads.size(); ++i)
        expect_same_origin(got.reads[i], want.reads[i], where + "/" + std::to_string(i));
}

struct Recorded {
    explicit Recorded(unsigned seed) : e({}, input_of(seed)) {
        source = ProgramMaker(seed).make();
        AssemblyResult assembled = assemble(source);
        // If the source does not assemble, the constructor returns early with rec still null, so a
        // test must look at ok before it touches the recording.
        ok = assembled.ok();
        if (!ok) {
            for (const Diagnostic& d : assembled.diagnostics) errors += d.message + "\n";
            return;
        }
        e.machine.load_assembly(assembled);
        // Keeps r0 and the following routines and deep. The last condition drops the generated
        // labels and leave as well, whose calls are then covered by the query for all routines.
        for (const DebugSymbol& s : assembled.debug.symbols) {
            if (s.kind == SymbolKind::code && s.scope.empty() && s.name != "start" &&
                s.name != "outer" && s.name != "left" && s.name[0] != 'l')
                routines.push_back(static_cast<std::uint16_t>(s.value));
        }
        RecorderOptions options;
        // Seeds 1 to 60 give intervals of 38 to 97 instructions.
        options.interval = 37 + seed % 300;  // keyframes often, each boundary crossed
        // Made after the program is loaded, so that the recording begins with the program in
        // memory.
        rec = std::make_unique<Recorder>(e.machine, options);
        RunLimits limits;
        limits.recorder = rec.get();
        // Bounds a program that runs too long; the test then sees that it has not ended.
        limits.max_steps = 200'000;
        stop = e.machine.run(limits);
    }
    // Six letters from a generator of their own. The loops may execute INA more often than that,
    // and then the run goes on past the end of the input.
    static std::string input_of(unsigned seed) {
        std::mt19937 rng(seed * 7 + 1);
        std::string s;
        for (int i = 0; i < 6; ++i) s.push_back(static_cast<char>('a' + rng() % 26));
        return s;
    }
    // Declared before the recorder, which works on its machine and so has to be destroyed first.
    Embedded e;
    std::string source;
    std::string errors;
    bool ok = false;
    std::vector<std::uint16_t> routines;
    std::unique_ptr<Recorder> rec;
    Stop stop;
};

TEST(Queries, EveryAnswerEqualsABruteForceReplay) {
    for (unsigned seed = 1; seed <= 60; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Recorded r(seed);
        ASSERT_TRUE(r.ok) << r.errors << r.source;
        ASSERT_TRUE(r.stop.ended()) << "the program ends";
        Machine& m = r.e.machine;
        Recorder& rec = *r.rec;
        const std::vector<Executed> run = brute_force(m, rec);
        // Later steps rely on this equality, as it makes run[n] the instruction at step n.
        ASSERT_EQ(run.size(), rec.end());

        // The queries are asked from a moment in the middle.
        std::mt19937 rng(seed);
        // The end itself can be drawn too, a moment with no instruction after it.
        const std::uint64_t at = rng() % (rec.end() + 1);
        rec.seek(at);
        // Taken after the seek, as the state the machine must be back in once all the queries have
        // run.
        const Snapshot before = m.snapshot();
        const std::string printed = r.e.printed();
        Queries q(m, rec);

        // A braced list is evaluated from left to right, so a seed draws the same places each
        // time. They take in single bytes, ranges, a word, flags and processor registers.
        const std::vector<Place> places = {
            Place::memory(0x3000 + rng() % 16),
            Place::memory(0x3000, 16),
            Place::memory(0x3010, 4),
            Place::iram(reg::A),
            Place::iram(8 + rng() % 4),
            Place::iram(reg::X, 2, true),
            Place::iram(0x50, 12),
            Place::processor(PlaceKind::carry),
            Place::processor(PlaceKind::zero),
            Place::processor(PlaceKind::p),
            Place::processor(PlaceKind::r),
            Place::processor(PlaceKind::dp),
        };
        for (const Place& place : places) {
            for (const bool accesses : {false, true}) {
                if (accesses && !place.bytes()) continue;
                SCOPED_TRACE("place " + std::to_string(static_cast<int>(place.kind)) + " " +
                             std::to_string(place.start) + (accesses ? " -a" : ""));
                const QueryResult<Change> got = q.history(place, {.accesses = accesses});
                EXPECT_FALSE(got.interrupted);
                EXPECT_EQ(got.rows, expected_history(run, place, accesses));
            }
        }

        // Values at the start of each routine and at a random instruction.
        std::vector<std::uint16_t> locations = r.routines;
        // An address known to have run at least once. The current pc added next may not have run
        // at all, for instance at the end of the recording, and then no rows are expected.
        locations.push_back(run[rng() % run.size()].pc);
        locations.push_back(m.state().pc);
        // Packs A, B and R into one number, so that one comparison checks all three: A = 34, B =
        // 12 and R = 58 make 581234.
        const Evaluate ba = [](const Machine& on) {
            const MachineState& s = on.state();
            return Evaluated{s.iram[reg::A] | s.iram[reg::B] << 8 | s.r << 16, {}};
        };
        for (const std::uint16_t location : locations) {
            std::vector<std::pair<Moment, std::int64_t>> want;
            // The expected value comes from the state before the instruction, so a sample must be
            // taken on arrival at the location, before the code there runs.
            for (const Executed& e : run) {
                if (e.pc == location)
                    want.push_back(
                        {{e.step, e.pc},
                         e.before.iram[reg::A] | e.before.iram[reg::B] << 8 | e.before.r << 16});
            }
            const QueryResult<Sample> got = q.values(location, ba);
            ASSERT_EQ(got.rows.size(), want.size()) << "at " << location;
            for (std::size_t i = 0; i < want.size(); ++i) {
                EXPECT_EQ(got.rows[i].at, want[i].first);
                EXPECT_EQ(got.rows[i].value.value, want[i].second);
            }
        }

        // Calls of each routine, and of all of them.
        std::vector<std::optional<std::uint16_t>> routines(r.routines.begin(), r.routines.end());
        routines.push_back(std::nullopt);
        for (const auto& routine : routines) {
            SCOPED_TRACE("routine " + (routine ? std::to_string(*routine) : std::string("all")));
            const QueryResult<Call> got = q.calls(routine);
            const std::vector<Call> want = expected_calls(run, m, routine, r.stop.ended());
            // Both lists and the source are printed before the assertion, which would leave the
            // test at once.
            if (got.rows.size() != want.size()) {
                for (const Call& c : want)
                    std::printf("want %llu %x ret %x r %x end %d\n",
                                (unsigned long long)c.call.step, c.call.pc, c.return_address,
                                c.on_entry.r, (int)c.end);
                for (const Call& c : got.rows)
                    std::printf("got %llu %x ret %x r %x end %d\n", (unsigned long long)c.call.step,
                                c.call.pc, c.return_address, c.on_entry.r, (int)c.end);
                std::printf("%s", r.source.c_str());
            }
            ASSERT_EQ(got.rows.size(), want.size());
            for (std::size_t i = 0; i < want.size(); ++i)
                EXPECT_TRUE(same_call(got.rows[i], want[i])) << "call " << i;
        }

        // The console output, byte by byte.
        const QueryResult<OutputByte> out = q.output();
        std::vector<OutputByte> want_out;
        for (const Executed& e : run) {
            // The size before the new row is added is the index of the byte in the output.
            if (e.printed) want_out.push_back({{e.step, e.pc}, want_out.size(), *e.printed});
        }
        ASSERT_EQ(out.rows.size(), want_out.size());
        for (std::size_t i = 0; i < want_out.size(); ++i) {
            EXPECT_EQ(out.rows[i].at, want_out[i].at);
            EXPECT_EQ(out.rows[i].byte, want_out[i].byte);
            EXPECT_EQ(out.rows[i].index, i);
        }

        // Origins, alone and as trees, of bytes of memory and registers.
        const MachineState now = registers_of(m.state());
        for (const Place& place :
             {Place::memory(0x3000 + rng() % 16), Place::memory(0x3010), Place::iram(reg::A),
              Place::iram(reg::X, 2), Place::iram(8 + rng() % 4)}) {
            for (const bool tree : {false, true}) {
                // The bound is small so that larger trees are cut, and the query has to cut them
                // at the same node as the brute force.
                const QueryResult<Origin> got = q.origin(place, {.tree = tree, .max_nodes = 40});
                const std::vector<Origin> want = expected_origins(run, m, place, now, at, tree, 40);
                ASSERT_EQ(got.rows.size(), want.size());
                for (std::size_t i = 0; i < want.size(); ++i)
                    expect_same_origin(got.rows[i], want[i],
                                       "origin " + std::to_string(place.start));
            }
        }

        // Nothing the queries did is left behind.
        EXPECT_EQ(rec.position(), at);
        // The snapshots are compared in their written form, which covers all that such a form
        // holds.
        EXPECT_EQ(write_snapshot(m.snapshot()), write_snapshot(before));
        EXPECT_EQ(r.e.printed(), printed);
        EXPECT_FALSE(rec.diverged());
    }
}

// A program that reads two console bytes into memory, prints them, saves
// them to a file with host service 4 and switches off.
constexpr const char* saving_program = R"(
port_a  = $5c
port_b  = $5d
port_c  = $5f
        .org $2000
        .exec start
start:  LIA $5b
        STR
        INA
        LIDP data
        STD
        LIP port_a
        EXAM
        OUTA
        INA
        LIDP data+1
        STD
        LIP port_a
        EXAM
        OUTA
        LP 4
        LIA <(savecmd-1)
        EXAM
        LP 5
        LIA >(savecmd-1)
        EXAM
        LII savecmd.end-savecmd-1
        LIP port_b
.send:  IXL
        EXAM
        OUTB
        DECI
        JRNCM .send
        INB
        LIP port_c
        LIA $08
        EXAM
        OUTC
savecmd:
        .db 4, .end - .args
.args:  .dw data, 2
        .db "saved.hex", 0
.end:
data:   .db 0, 0
)";

TEST(Queries, AReplayReadsNoInputAgainAndWritesNoFile) {
    TempDir dir;
    Embedded e({}, "hi and more");
    // Host service 4 will write its file beneath the temporary directory.
    const std::optional<FileAccess> files = FileAccess::beneath(dir.path().string());
    ASSERT_TRUE(files);
    e.machine.set_file_access(*files);
    const AssemblyResult assembled = assemble(saving_program);
    ASSERT_TRUE(assembled.ok()) << assembled.diagnostics.front().message;
    e.machine.load_assembly(assembled);
    // A keyframe every five instructions makes even this short program cross several of them in a
    // replay.
    Recorder rec(e.machine, {.interval = 5});
    const Stop stop = e.machine.run({.recorder = &rec});
    ASSERT_EQ(stop.reason, StopReason::power_off);
    ASSERT_TRUE(std::filesystem::exists(dir / "saved.hex"));
    const std::string printed = e.printed();
    EXPECT_EQ(printed.substr(0, 2), "hi");
    // With the file gone, finding it again after the queries would mean that a replay had saved
    // it.
    std::filesystem::remove(dir / "saved.hex");
    // The program takes two bytes of a longer input, so another read would show as a smaller
    // number here.
    const std::size_t unread = e.input.remaining();

    Queries q(e.machine, rec);
    const std::uint16_t data = static_cast<std::uint16_t>(*e.machine.label("data"));
    const QueryResult<Change> changes = q.history(Place::memory(data, 2));
    ASSERT_EQ(changes.rows.size(), 2u);
    EXPECT_EQ(changes.rows[0].new_value, 'h');
    EXPECT_EQ(changes.rows[1].new_value, 'i');
    const QueryResult<Origin> from = q.origin(Place::memory(data), {.tree = true});
    ASSERT_EQ(from.rows.size(), 1u);
    ASSERT_EQ(from.rows[0].source, Source::written);
    // STD takes the stored byte from A in internal RAM. The address comes from DP, which is no
    // byte of either space and so makes no node.
    ASSERT_EQ(from.rows[0].reads.size(), 1u) << "STD read A";
    EXPECT_EQ(from.rows[0].reads[0].source, Source::console) << "A came from INA";
    EXPECT_EQ(from.rows[0].reads[0].value, 'h');
    const QueryResult<OutputByte> out = q.output();
    ASSERT_EQ(out.rows.size(), 2u);
    EXPECT_EQ(Queries::lines(out.rows).front().text, "hi");
    // The program contains no call instruction.
    EXPECT_EQ(q.calls(std::nullopt).rows.size(), 0u);

    EXPECT_FALSE(std::filesystem::exists(dir / "saved.hex")) << "the save was not made again";
    EXPECT_EQ(e.input.remaining(), unread) << "no console byte was read again";
    EXPECT_EQ(e.printed(), printed) << "nothing was printed again";
    EXPECT_FALSE(rec.diverged());
}

TEST(Queries, AnInterruptEndsAQueryWithWhatItFound) {
    // LIA 0, then INCA and JRM back for ever.
    Embedded e({0x02, 0x00, 0x42, 0x2D, 0x02});
    Recorder rec(e.machine);
    // The loop has no end of its own, so the step limit ends the recording.
    e.machine.run({.max_steps = 100'000, .recorder = &rec});
    const Snapshot before = e.machine.snapshot();
    Queries q(e.machine, rec);
    // The request is made before the query starts and still has to stop it.
    e.machine.interrupt();
    const QueryResult<Change> got = q.history(Place::iram(reg::A));
    EXPECT_TRUE(got.interrupted);
    EXPECT_LT(got.rows.size(), 100'000u);
    EXPECT_EQ(write_snapshot(e.machine.snapshot()), write_snapshot(before));
    // The request was used up by the query before, so this one runs until its own limit stops it.
    const QueryResult<Change> all = q.history(Place::iram(reg::A), {.limit = 300});
    EXPECT_FALSE(all.interrupted);
    EXPECT_TRUE(all.limited);
    EXPECT_EQ(all.rows.size(), 300u);
    // LIA 0 changes nothing, as A is 0 already, so the first row is the first INCA, giving 1. Row
    // 299 is the 300th INCA, and 300 wraps to 44 in a byte.
    EXPECT_EQ(all.rows[299].new_value, 300u % 256);
    // Accesses are those of bytes, so asking for them on a flag is an error.
    EXPECT_TRUE(q.history(Place::processor(PlaceKind::carry), {.accesses = true}).error.size() > 0);
}

TEST(Queries, PlacesAreNamedAsTheCommandsNameThem) {
    Embedded e;
    const AssemblyResult assembled = assemble("        .org $3000\nbuf:    .db 1, 2, 3, 4\n");
    ASSERT_TRUE(assembled.ok());
    e.machine.load_assembly(assembled);
    Debugger d(e.machine);
    d.set_debug_info(assembled.debug, ".");
    struct Case {
        const char* text;
        std::optional<Place> place;
        const char* shown;  // or the start of the error
    };
    // Numbers are hexadecimal without a prefix, and names may be in either case. The text shown is
    // the place's standard form and can differ from what was typed: iram y comes back as $y, and
    // IRAM $b@3 as iram 03@3.
    const Case cases[] = {
        {"buf", Place::memory(0x3000), "buf"},
        {"buf+2", Place::memory(0x3002), "buf+2"},
        {" buf@4 ", Place::memory(0x3000, 4), "buf@4"},
        {"$a", Place::iram(reg::A), "$a"},
        {"$X", Place::iram(reg::X, 2, true), "$x"},
        {"iram 50", Place::iram(0x50), "iram 50"},
        {"IRAM $b@3", Place::iram(reg::B, 3), "iram 03@3"},
        {"iram y", Place::iram(reg::Y, 2, true), "$y"},
        {"$c", Place::processor(PlaceKind::carry), "$c"},
        {"$dp", Place::processor(PlaceKind::dp), "$dp"},
        {"$pc", std::nullopt, "$pc changes"},
        {"$a@2", std::nullopt, "$a is a register"},
        {"buf@0", std::nullopt, "bad length"},
        {"buf@x", std::nullopt, "bad length"},
        {"ffff@2", std::nullopt, "the place runs past the end of memory"},
        {"iram fe@3", std::nullopt, "the place runs past the end of internal RAM"},
        {"iram 100", std::nullopt, "\"100\" is no index"},
        {"ffff+1", std::nullopt, "\"ffff+1\" is no address"},
        {"", std::nullopt, "no place given"},
        {"nosuch", std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const tabrun::Result<Place> got = parse_place(d, c.text);
        if (!c.place) {
            EXPECT_FALSE(got);
            // The error has to contain the given text, not equal it.
            EXPECT_TRUE(got.error.find(c.shown) != std::string::npos) << got.error;
            continue;
        }
        ASSERT_TRUE(got) << got.error;
        EXPECT_EQ(*got, *c.place);
        EXPECT_EQ(describe_place(d, *got), c.shown);
    }
    const MomentInfo at = moment_info(d, Moment{7, 0x3001});
    EXPECT_EQ(at.go_to, 7u);
    EXPECT_EQ(at.symbol, "buf+1");
    ASSERT_TRUE(at.line);
    EXPECT_EQ(at.line->line, 2u);
}

TEST(Queries, TheDebuggerAsksThemInTheCommandsTerms) {
    Embedded e({}, "x");
    const AssemblyResult assembled = assemble(R"(
port_a  = $5c
port_c  = $5f
        .org $2000
        .exec start
start:  LIA $5b
        STR
        LIA 2
        PUSH
.again: CALL twice
        LOOP .again
        INA
        LIP port_a
        EXAM
        OUTA
        LIP port_c
        LIA $08
        EXAM
        OUTC
twice:  LIDP count
        LDD
        INCA
        INCA
        STD
        RET
count:  .db 0
)");
    ASSERT_TRUE(assembled.ok());
    e.machine.load_assembly(assembled);
    Debugger d(e.machine);
    d.set_debug_info(assembled.debug, ".");
    // Without a recording the query gives an error and not an empty list.
    EXPECT_EQ(history(d, "count").error, "the run is not recorded; \"record\" starts a recording");
    d.start_recording();
    ASSERT_TRUE(d.resume());
    ASSERT_TRUE(d.ended());

    const auto changes = history(d, "count");
    ASSERT_TRUE(changes) << changes.error;
    // LIA 2 makes LOOP run three rounds, and each call adds 2 to count: 0 to 2, 2 to 4, 4 to 6.
    ASSERT_EQ(changes->rows.size(), 3u);
    EXPECT_EQ(changes->rows[2].old_value, 4u);
    EXPECT_EQ(changes->rows[2].new_value, 6u);
    // STD follows LIDP with three bytes and LDD and two INCA with one each, which puts it at
    // offset 6.
    EXPECT_EQ(changes->rows[0].at.pc, *e.machine.label("twice") + 6);
    EXPECT_EQ(moment_info(d, changes->rows[0].at).symbol, "twice+6");
    EXPECT_EQ(moment_info(d, changes->rows[0].at).line->line, 24u) << "STD";

    const auto seen = values(d, "$a * 2", "twice");
    ASSERT_TRUE(seen) << seen.error;
    ASSERT_EQ(seen->rows.size(), 3u);
    // On the first arrival A holds the 2 loaded for the counter, so the value is 4. On the third
    // it holds the 4 that the second call left there, so the value is 8.
    EXPECT_EQ(seen->rows[0].value.value, 4);
    EXPECT_EQ(seen->rows[2].value.value, 8);
    EXPECT_EQ(values(d, "$a", "nosuch").error.empty(), false);
    EXPECT_FALSE(values(d, "1 +", "twice"));

    const auto made = calls(d, "twice");
    ASSERT_TRUE(made);
    ASSERT_EQ(made->rows.size(), 3u);
    EXPECT_EQ(made->rows[0].end, CallEnd::returned);
    // From LIDP up to and including RET; the CALL itself is not counted.
    EXPECT_EQ(made->rows[0].instructions, 6u);
    EXPECT_EQ(calls(d)->rows.size(), 3u);

    const auto from = origin(d, "$a", {.tree = true});
    ASSERT_TRUE(from);
    ASSERT_EQ(from->rows.size(), 1u);
    EXPECT_EQ(from->rows[0].source, Source::written) << "EXAM wrote A";
    const auto out = output(d);
    ASSERT_TRUE(out);
    ASSERT_EQ(out->rows.size(), 1u);
    EXPECT_EQ(out->rows[0].byte, 'x');

    // A request made before a query ends it at once; the next one runs.
    d.interrupt();
    // The first query uses up the request, so the same one asked again runs to its end.
    EXPECT_TRUE(history(d, "count")->interrupted);
    EXPECT_FALSE(history(d, "count")->interrupted);
    EXPECT_TRUE(history(d, "$c", {.accesses = true}).error.starts_with("only bytes"));
    // The program had ended before the queries, and they left the position there.
    EXPECT_EQ(d.recording_info().position, d.recording_info().end);
}

}  // namespace
}  // namespace tabrun::testing
