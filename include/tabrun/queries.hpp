// Questions to a whole recording: every change of a byte, the value of an
// expression each time pc reaches a line, the instruction that wrote a value
// and where that instruction's inputs came from, every call of a routine,
// and the instruction behind each byte of the console output.
//
// A query replays the recording from its snapshots with hooks, watches or
// breakpoints of its own, and puts the machine back where it stood: the
// replay reads its console bytes and file services from the recording's log
// and checks what it prints against it, so nothing is read, printed or
// written again. The machine's interrupt request ends a query early, with
// what it had found so far.
//
//   tabrun::Queries q(machine, recorder);
//   auto changes = q.history(tabrun::Place::memory(0x3000));
//   for (const tabrun::Change& c : changes.rows) c.at.step;   // goto target
//   auto a = q.values(0x2010, [](const tabrun::Machine& m) {
//       return tabrun::Evaluated{m.state().iram[tabrun::reg::A]};
//   });
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tabrun/debugger.hpp"
#include "tabrun/expression.hpp"
#include "tabrun/hooks.hpp"
#include "tabrun/machine_state.hpp"

// The library's interface: what a shared libtabrun exports.
#pragma GCC visibility push(default)

namespace tabrun {

class Machine;
class Recorder;

// An instruction of the recording: the machine stands at position `step`
// with pc at `pc`, about to run it. Recorder::seek(step) goes there.
struct Moment {
    std::uint64_t step = 0;
    std::uint16_t pc = 0;
    bool operator==(const Moment&) const = default;
};

// What a query follows: bytes of external memory or internal RAM, or one of
// the processor's own registers and flags.
enum class PlaceKind : std::uint8_t { memory, iram, p, q, r, dp, carry, zero };

struct Place {
    PlaceKind kind = PlaceKind::memory;
    std::uint16_t start = 0;   // memory and internal RAM: the first byte
    std::uint32_t length = 1;  // cut at the end of its memory
    // The bytes are one value, low byte first (a register pair such as X):
    // its history has one row per instruction with the whole value.
    bool word = false;

    static Place memory(std::uint16_t start, std::uint32_t length = 1) {
        return {PlaceKind::memory, start, length, false};
    }
    static Place iram(std::uint8_t start, std::uint32_t length = 1, bool word = false) {
        return {PlaceKind::iram, start, length, word};
    }
    static Place processor(PlaceKind kind) { return {kind, 0, 1, false}; }
    // Whether the place is made of bytes, whose accesses instructions declare.
    bool bytes() const { return kind == PlaceKind::memory || kind == PlaceKind::iram; }
    bool operator==(const Place&) const = default;
};

// The value of a processor register or flag in `state`; of a byte place,
// its first byte (or word).
std::uint32_t value_of(const Place& place, const MachineState& state);

inline constexpr std::size_t no_row_limit = std::numeric_limits<std::size_t>::max();

// What a query gives: its rows in the order of the recording, and why it
// may have given fewer than there are.
template <class Row>
struct QueryResult {
    std::vector<Row> rows;
    bool interrupted = false;  // the interrupt request ended it early
    bool limited = false;      // the limit of rows was reached: there are more
    std::string error;         // a query that cannot be asked; no rows then
};

// One row of a history: an access of an instruction to the place. A change
// has the value before and after; a read (with HistoryOptions::accesses)
// the value it read in both.
struct Change {
    Moment at;                    // the instruction that made the access
    Space space = Space::memory;  // of a byte place
    std::uint16_t address = 0;    // the byte, or the first byte of a word
    bool write = true;
    std::uint32_t old_value = 0;
    std::uint32_t new_value = 0;
    bool operator==(const Change&) const = default;
};

struct HistoryOptions {
    // Every access, reads and writes of the same value included; only for
    // places of bytes.
    bool accesses = false;
    std::size_t limit = no_row_limit;
};

// The value of an expression on a machine, or why there is none.
struct Evaluated {
    std::int64_t value = 0;
    std::string error;
};
using Evaluate = std::function<Evaluated(const Machine& machine)>;

struct Sample {
    Moment at;  // pc has reached the location; that instruction has not run
    Evaluated value;
};

// The registers of the processor at one moment.
struct Registers {
    std::array<std::uint8_t, 12> named{};  // internal RAM 00-0B: I J A B XL XH YL YH K L M N
    std::uint8_t p = 0, q = 0, r = 0, carry = 0, zero = 0;
    std::uint16_t dp = 0, pc = 0;
    static Registers of(const MachineState& state);
    bool operator==(const Registers&) const = default;
};

// How a call ended.
enum class CallEnd : std::uint8_t {
    returned,  // pc came back to the return address with the stack as before the call
    left,      // its return address was popped or overwritten without a return
    running,   // the recording ends inside it
    ended,     // the program ended inside it (power-off, an undefined opcode...)
};
const char* call_end_name(CallEnd end);

// A call of a routine: the CALL or CAL that made it, the registers on entry
// (the routine's first instruction about to run) and, once it returned, at
// the return address.
struct Call {
    std::uint16_t routine = 0;
    Moment call;  // the calling instruction
    std::uint16_t return_address = 0;
    Registers on_entry;
    CallEnd end = CallEnd::running;
    std::optional<Moment> returned;  // the caller going on, at the return address
    Registers on_return;             // when returned
    // The routine's instructions with its return: to the return, to the
    // moment it was left, or to the end of the recording.
    std::uint64_t instructions = 0;
    unsigned depth = 0;  // the calls of the same query open around it
};

// Where a value came from: the instruction that wrote it, and for a tree,
// where each byte that instruction read came from in turn.
enum class Source : std::uint8_t {
    written,  // by the instruction at `at`
    console,  // INA read it from the console (at `at`)
    service,  // a host service put it there: a file loaded at OUTB, an answer read by INB
    loaded,   // no instruction of the recording wrote it; a load stored it
    initial,  // no instruction of the recording wrote it, and no load did
};
const char* source_name(Source source);

struct Origin {
    Space space = Space::memory;  // of a byte
    std::uint16_t address = 0;    // the byte, or 0 for a register or flag
    PlaceKind kind = PlaceKind::memory;
    std::uint32_t value = 0;  // its value at the moment asked about
    Source source = Source::initial;
    Moment at;  // the instruction that wrote it (written, console, service)
    // Where the bytes that instruction read came from, as they were when it
    // ran, in the order it read them (with OriginOptions::tree).
    std::vector<Origin> reads;
    // The same write is already explained higher in the tree: not again.
    bool repeated = false;
};

struct OriginOptions {
    bool tree = false;           // follow the reads back
    std::size_t max_nodes = 64;  // a larger tree is cut (QueryResult::limited)
};

// A byte that OUTA wrote to the console.
struct OutputByte {
    Moment at;
    std::uint64_t index = 0;  // 0 for the first byte of the recording's console output
    std::uint8_t byte = 0;
};

// A line of the console output: the instruction that printed its first byte.
struct OutputLine {
    Moment at;
    std::uint64_t first_byte = 0;
    std::string text;  // without its newline
};

class Queries {
  public:
    // Queries over `recorder`'s history of `machine`; both must outlive it.
    Queries(Machine& machine, Recorder& recorder);
    ~Queries();
    Queries(const Queries&) = delete;
    Queries& operator=(const Queries&) = delete;

    // Every change of `place` over the whole recording, or every access.
    QueryResult<Change> history(const Place& place, const HistoryOptions& options = {});
    // The value of `evaluate` at each moment pc reaches `location`.
    QueryResult<Sample> values(std::uint16_t location, const Evaluate& evaluate,
                               std::size_t limit = no_row_limit);
    // Every call of the routine at `routine`, or of every routine, in the
    // order they were made.
    QueryResult<Call> calls(std::optional<std::uint16_t> routine, std::size_t limit = no_row_limit);
    // Where the present value of `place` came from: one row per byte of the
    // place (one for a register or flag), each with its tree when asked.
    QueryResult<Origin> origin(const Place& place, const OriginOptions& options = {});
    // Every byte the program wrote to the console, with its instruction.
    QueryResult<OutputByte> output(std::size_t limit = no_row_limit);
    // The lines of the console output.
    static std::vector<OutputLine> lines(const std::vector<OutputByte>& bytes);

  private:
    struct Replay;
    Machine& machine_;
    Recorder& recorder_;
};

// --- the queries as the debugger's front ends ask them -----------------------------------

// A place as the commands name it: a register or flag ("$a", "$x", "$c",
// "$dp"), "iram IDX" (a register's name or a hex index), or an expression
// for an address of memory ("buf", "buf+2", "3000"); "@N" after a byte
// place makes it N bytes (gdb's artificial arrays): "buf@8", "iram 50@4".
Result<Place> parse_place(const Debugger& debugger, std::string_view text);
// The place as the front ends show it: "$a", "iram 50", "buf+2", "buf@8".
std::string describe_place(const Debugger& debugger, const Place& place);

// A moment as the front ends show it: its symbol, its source line, and
// the instruction that Debugger::go_to takes to reach it.
struct MomentInfo {
    std::uint64_t go_to = 0;
    std::string symbol;  // "name", "name+3" or four hex digits
    std::optional<SourceLine> line;
};
MomentInfo moment_info(const Debugger& debugger, const Moment& moment);

// The queries on a debugger's recording, each place, expression and
// location read as the commands read them; the error when one cannot be
// read or nothing is recorded. Debugger::interrupt() ends one early.
Result<QueryResult<Change>> history(Debugger& debugger, std::string_view place,
                                    const HistoryOptions& options = {});
// `location` is an address or file:line, as for a breakpoint.
Result<QueryResult<Sample>> values(Debugger& debugger, std::string_view expression,
                                   std::string_view location, std::size_t limit = no_row_limit);
Result<QueryResult<Origin>> origin(Debugger& debugger, std::string_view place,
                                   const OriginOptions& options = {});
// Every routine's calls when `routine` is empty.
Result<QueryResult<Call>> calls(Debugger& debugger, std::string_view routine = {},
                                std::size_t limit = no_row_limit);
Result<QueryResult<OutputByte>> output(Debugger& debugger, std::size_t limit = no_row_limit);

}  // namespace tabrun
#pragma GCC visibility pop
