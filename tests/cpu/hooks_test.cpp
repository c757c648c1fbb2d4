// Hooks on a Machine: the write hooks' calls for a table of programs (stores,
// a block fill across the end of a range, the stack, the byte a taken
// relative jump leaves below it), exec hooks that stop and go on, port
// hooks, and hooks added while the machine runs.
#include "tabrun/hooks.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <random>
#include <set>
#include <tuple>
#include <vector>

#include "cpu/accesses.hpp"
#include "support/embedded.hpp"
#include "support/in_process.hpp"
#include "support/machine_fixture.hpp"
#include "tabrun/instruction_table.hpp"

namespace tabrun::testing {
namespace {

using Call = std::tuple<std::uint16_t, std::uint16_t, std::uint8_t, std::uint8_t>;  // pc, address,
                                                                                    // value, old
using Read = std::tuple<std::uint16_t, std::uint16_t, std::uint8_t>;  // pc, address, value

// A program of the table: `code` at 0x2000 with power-off after it, on a
// machine with R at 5b and the given bytes set, hooked on one range.
struct Program {
    const char* name;
    // Control has to arrive at the end of these bytes, where calls_of appends the power-off. The
    // CALL program does so with a JP to 2007, seven bytes after its start at 2000.
    Bytes code;
    std::vector<std::pair<std::uint8_t, std::uint8_t>> iram;     // index, value before
    std::vector<std::pair<std::uint16_t, std::uint8_t>> memory;  // address, value before
    Space space;
    // The range is half open: start 3000 with length 16 covers 3000 to 300F, so a block that
    // begins at 300E is reported for 300E and 300F and not for 3010.
    std::uint16_t start;
    std::uint32_t length;
};

Embedded& prepared(Embedded& e, const Program& p) {
    // With R at 5B the first push lands at 5A and a return address fills 5A and 59, which is why
    // the stack cases hook ranges between 58 and 5B.
    e.machine.state().r = 0x5B;
    for (auto [index, value] : p.iram) e.machine.state().iram[index] = value;
    // These bytes go in after the Embedded has been built from the code, so an address within the
    // program would replace one of its instructions.
    for (auto [address, value] : p.memory) e.machine.state().memory[address] = value;
    return e;
}

// The calls that the hook `add` sets on the program's run collects.
template <class Record, class Add>
std::vector<Record> calls_of(const Program& p, Add add) {
    Embedded e(p.code + power_off);
    prepared(e, p);
    std::vector<Record> calls;
    // The hook keeps a reference to `calls`, which therefore has to outlive the run; it is
    // returned only once the run is over.
    add(e.machine.hooks(), calls);
    // The hooks passed here return true, so the run goes on into the appended power-off. Its
    // instructions are hooked like the others: it loads 08 into A and exchanges it, which the
    // cases that watch A list among their calls.
    EXPECT_EQ(e.machine.run().reason, StopReason::power_off);
    return calls;
}

// Collects the calls in the order they happen, each with the address of the instruction that made
// it, not the address after it: a STD at 2005 reports 2005.
std::vector<Call> writes_of(const Program& p) {
    return calls_of<Call>(p, [&](Hooks& hooks, std::vector<Call>& calls) {
        hooks.on_write(p.space, p.start, p.length, [&](const MemoryWrite& w) {
            // A Call has no field for the space, so it is checked here; otherwise a write to the
            // same address in the other space would look right.
            EXPECT_EQ(w.space, p.space);
            calls.emplace_back(w.pc, w.address, w.value, w.old_value);
            return true;
        });
    });
}

// The counterpart of writes_of for reads; a read leaves the byte as it is, so there is no old
// value to record.
std::vector<Read> reads_of(const Program& p) {
    return calls_of<Read>(p, [&](Hooks& hooks, std::vector<Read>& calls) {
        hooks.on_read(p.space, p.start, p.length, [&](const MemoryRead& r) {
            EXPECT_EQ(r.space, p.space);
            calls.emplace_back(r.pc, r.address, r.value);
            return true;
        });
    });
}

// The expected pc values follow from the instruction lengths: after a LIDP of three bytes at 2000
// and a LIA of two at 2003, the first STD is at 2005. In the IYS case Y starts at 2FFF and steps
// to 3000, where 55 replaces 11; DYS then steps it back to 2FFF, outside the range of one byte, so
// its store makes no call.
TEST(Hooks, WritesOfATableOfPrograms) {
    const Space M = Space::memory;
    const Space I = Space::iram;
    const struct {
        // LOOP with 1 on the stack gives two calls: the count goes from 1 to 0 and the jump
        // returns to 2000, then from 0 to FF, which ends the loop. The untaken jump is seen by its
        // absence: JRNZP at 2001 makes no call, and the one call comes from JRZP at 2003, taken to
        // 2005.
        Program program;
        // An empty list is an expectation too: the program must make no call at all. For a block,
        // the list holds just the bytes in the range: MVW copies three bytes to 30 through 32, and
        // a hook on 31 sees the middle one.
        std::vector<Call> calls;
    } cases[] = {
        {{"STD, then the same byte again: both stores are seen",
          {0x10, 0x30, 0x05, 0x02, 0x42, 0x52, 0x52},  // LIDP 3005, LIA 42, STD, STD
          {},
          {},
          M,
          0x3000,
          16},
         {{0x2005, 0x3005, 0x42, 0x00}, {0x2006, 0x3005, 0x42, 0x42}}},
        {{"a store outside the range", {0x10, 0x30, 0x10, 0x02, 0x42, 0x52}, {}, {}, M, 0x3000, 16},
         {}},
        {{"IYS and DYS step Y first",
          {0x02, 0x55, 0x26, 0x02, 0x66, 0x27},  // LIA, IYS, LIA, DYS
          {{0x06, 0xFF}, {0x07, 0x2F}},
          {{0x3000, 0x11}},
          M,
          0x3000,
          1},
         {{0x2002, 0x3000, 0x55, 0x11}}},
        {{"MVDM from internal RAM at P",
          {0x10, 0x30, 0x0F, 0x12, 0x20, 0x53},  // LIDP, LIP, MVDM
          {{0x20, 0x9A}},
          {},
          M,
          0x3000,
          16},
         {{0x2005, 0x300F, 0x9A, 0x00}}},
        {{"ANID stores what it read, and its copy below the stack is no memory",
          {0x10, 0x30, 0x01, 0xD4, 0x3C},
          {},
          {{0x3001, 0xF0}},
          M,
          0x3000,
          16},
         {{0x2003, 0x3001, 0x30, 0xF0}}},
        {{"FILD across the end of the range",
          {0x00, 0x03, 0x02, 0x77, 0x10, 0x30, 0x0E, 0x1F},  // LII 3, LIA 77, LIDP 300E, FILD
          {},
          {},
          M,
          0x3000,
          16},
         {{0x2007, 0x300E, 0x77, 0x00}, {0x2007, 0x300F, 0x77, 0x00}}},
        {{"EXWD exchanges a block with internal RAM",
          {0x00, 0x01, 0x10, 0x30, 0x0F, 0x12, 0x20, 0x19},
          {{0x20, 0xAA}, {0x21, 0xBB}},
          {{0x300F, 0x11}},
          M,
          0x3000,
          16},
         {{0x2007, 0x300F, 0xAA, 0x11}}},
        {{"PUSH and POP", {0x02, 0x99, 0x34, 0x5B}, {}, {}, I, 0x58, 4},  // LIA 99, PUSH, POP
         {{0x2002, 0x5A, 0x99, 0x00}}},
        {{"CALL pushes the return address high byte first, RET leaves it",
          {0x78, 0x20, 0x06, 0x79, 0x20, 0x07, 0x37},  // CALL 2006, JP 2007, RET
          {},
          {},
          I,
          0x59,
          2},
         {{0x2000, 0x5A, 0x20, 0x00}, {0x2000, 0x59, 0x03, 0x00}}},
        {{"CAL pushes as CALL does", {0xF0, 0x00}, {}, {{0x1000, 0x37}}, I, 0x59, 2},  // CAL 1000
         {{0x2000, 0x5A, 0x20, 0x00}, {0x2000, 0x59, 0x02, 0x00}}},
        {{"a taken relative jump leaves its target's low byte below the stack",
          {0x2C, 0x01, 0x4D, 0x4D},
          {},
          {},
          I,
          0x5A,
          1},  // JRP to 2002
         {{0x2000, 0x5A, 0x02, 0x00}}},
        {{"an untaken one writes nothing",
          {0xD0, 0x28, 0x01, 0x38, 0x01},  // SC, JRNZP, JRZP
          {},
          {},
          I,
          0x5A,
          1},
         {{0x2003, 0x5A, 0x05, 0x00}}},
        {{"LOOP counts down the top of the stack", {0x2F, 0x01}, {{0x5B, 0x01}}, {}, I, 0x5B, 1},
         {{0x2000, 0x5B, 0x00, 0x01}, {0x2000, 0x5B, 0xFF, 0x00}}},
        {{"DATA leaves the next address below the stack", {0x00, 0x00, 0x35}, {}, {}, I, 0x59, 2},
         {{0x2002, 0x5A, 0x20, 0x00}, {0x2002, 0x59, 0x03, 0x00}}},
        {{"MVW within internal RAM",
          {0x00, 0x02, 0x12, 0x30, 0x13, 0x40, 0x08},
          {{0x40, 1}, {0x41, 2}, {0x42, 3}},
          {},
          I,
          0x31,
          1},
         {{0x2006, 0x31, 0x02, 0x00}}},
        {{"MVWD from memory",
          {0x10, 0x30, 0x00, 0x12, 0x30, 0x00, 0x01, 0x18},
          {},
          {{0x3000, 0xC1}, {0x3001, 0xC2}},
          I,
          0x30,
          2},
         {{0x2007, 0x30, 0xC1, 0x00}, {0x2007, 0x31, 0xC2, 0x00}}},
        {{"A and B: loads and an exchange", {0x02, 0x07, 0x03, 0x09, 0xDA}, {}, {}, I, 0x02, 2},
         {{0x2000, 0x02, 0x07, 0x00},
          {0x2002, 0x03, 0x09, 0x00},
          {0x2004, 0x02, 0x09, 0x07},
          {0x2004, 0x03, 0x07, 0x09},
          {0x2007, 0x02, 0x08, 0x09},    // the power-off's LIA
          {0x2009, 0x02, 0x00, 0x08}}},  // and EXAM
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program.name);
        // Vectors are compared, so the order and number of the calls count as well as their
        // contents: CALL has to write 20 at 5A before 03 at 59, and a store repeated with the same
        // value has to appear twice.
        EXPECT_EQ(writes_of(c.program), c.calls);
    }
}

// Later reads see what earlier instructions stored: ANID with 0F turns F3 at 3001 into 03, and so
// TSID and SZ each report 03. In the last but one case, LIA makes no read call, INCA reads the 05
// it loaded, PUSH reads 06, and the EXAM of the power-off at 2008 reads 08.
TEST(Hooks, ReadsOfATableOfPrograms) {
    const Space M = Space::memory;
    const Space I = Space::iram;
    const struct {
        Program program;
        std::vector<Read> calls;
    } cases[] = {
        {{"LDD, and MVMD",
          {0x10, 0x30, 0x05, 0x57, 0x12, 0x10, 0x55},
          {},
          {{0x3005, 0x42}},
          M,
          0x3000,
          16},
         {{0x2003, 0x3005, 0x42}, {0x2006, 0x3005, 0x42}}},
        {{"IXL steps X first",
          {0x24},
          {{0x04, 0xFF}, {0x05, 0x2F}},
          {{0x3000, 0x21}},
          M,
          0x3000,
          1},
         {{0x2000, 0x3000, 0x21}}},
        {{"ANID, TSID and SZ read memory at DP",
          {0x10, 0x30, 0x01, 0xD4, 0x0F, 0xD6, 0x01, 0xD7, 0x00},
          {},
          {{0x3001, 0xF3}},
          M,
          0x3000,
          16},
         {{0x2003, 0x3001, 0xF3}, {0x2005, 0x3001, 0x03}, {0x2007, 0x3001, 0x03}}},
        {{"READ reads the byte after it", {0x56, 0x4D}, {}, {}, M, 0x2001, 1},
         {{0x2000, 0x2001, 0x4D}}},
        {{"opcodes and operands are no reads",
          {0x4D, 0x10, 0x20, 0x00, 0x79, 0x20, 0x07, 0x4D},
          {},
          {},
          M,
          0x2000,
          16},
         {}},
        {{"MVWD across the end of the range",
          {0x10, 0x30, 0x0E, 0x00, 0x03, 0x12, 0x30, 0x18},
          {},
          {{0x300E, 0x01}, {0x300F, 0x02}, {0x3010, 0x03}},
          M,
          0x3000,
          16},
         {{0x2007, 0x300E, 0x01}, {0x2007, 0x300F, 0x02}}},
        {{"DATA reads its block at BA",
          {0x02, 0x00, 0x03, 0x30, 0x00, 0x01, 0x35},
          {},
          {{0x3000, 0x5A}, {0x3001, 0xA5}},
          M,
          0x3000,
          16},
         {{0x2006, 0x3000, 0x5A}, {0x2006, 0x3001, 0xA5}}},
        {{"A is read by INCA and PUSH, not by LIA", {0x02, 0x05, 0x42, 0x34}, {}, {}, I, 0x02, 1},
         {{0x2002, 0x02, 0x05}, {0x2003, 0x02, 0x06}, {0x2008, 0x02, 0x08}}},  // and EXAM
        {{"RET reads the return address",
          {0x78, 0x20, 0x06, 0x79, 0x20, 0x07, 0x37},
          {},
          {},
          I,
          0x59,
          2},
         {{0x2006, 0x59, 0x03}, {0x2006, 0x5A, 0x20}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program.name);
        // Order matters here too: RET must report the low byte at 59 before the high byte at 5A.
        EXPECT_EQ(reads_of(c.program), c.calls);
    }
}

// What each instruction says it reads and writes, against what it does:
// every byte a step changes must be among its writes, and a byte not among
// its reads must make no difference when it changes, on random machines.
struct Declared {
    // The flag keeps the two spaces apart, since address 2 exists in both. Being sets, they record
    // which bytes are accessed but not how often or in what order.
    std::set<std::pair<bool, std::uint16_t>> reads, writes;  // (internal RAM, address)
    // The access declarations are templates that call these members on the object they are given,
    // so the names and the `write` parameter are an interface and have to match what they call.
    template <bool write>
    void memory(std::uint16_t a) {
        (write ? writes : reads).insert({false, a});
    }
    template <bool write>
    void memory(std::uint16_t a, unsigned n) {
        // The cast wraps the block at the end of memory: two bytes from FFFF are FFFF and 0000.
        for (unsigned i = 0; i < n; ++i) memory<write>(static_cast<std::uint16_t>(a + i));
    }
    template <bool write>
    void iram(std::uint8_t a) {
        (write ? writes : reads).insert({true, a});
    }
    template <bool write>
    void iram(std::uint8_t a, unsigned n) {
        // Internal RAM wraps at 256 instead: two bytes from FF are FF and 00.
        for (unsigned i = 0; i < n; ++i) iram<write>(static_cast<std::uint8_t>(a + i));
    }
    // Adds no byte to either set. The tests that use Declared skip the opcodes that exchange bytes
    // with the host.
    void service() {}
};

// What the access declarations look at to work out addresses. The two pointers lead into the
// MachineState it was made from, so it must not outlive that state.
struct CpuView {
    std::uint16_t pc;
    const std::uint8_t* memory;
    const std::uint8_t* iram;
    std::uint16_t dp;
    std::uint8_t p, q, r, carry, zero;
};

// Works out the accesses of the instruction at s.pc without running it. It has to be called on the
// state before the step, because the pointers and block lengths that determine the addresses may
// change during the step.
Declared declared(const MachineState& s) {
    Declared d;
    const std::uint8_t op = s.memory[s.pc];
    const auto view = [&](std::uint16_t length) {
        // The view's pc is the one after the instruction: length 2 at 2000 gives 2002. The marker
        // sets_own_pc is not a length, so it must not be added; pc then stays at the opcode.
        const auto advance = length == sets_own_pc ? 0 : length;
        return CpuView{static_cast<std::uint16_t>(s.pc + advance),
                       s.memory.get(),
                       s.iram,
                       s.dp,
                       s.p,
                       s.q,
                       s.r,
                       s.carry,
                       s.zero};
    };
    switch (op) {
#define TABRUN_DECLARED(code, length, handler, mnemonic, shape) \
    case code:                                                  \
        access::accesses<&ops::handler>(view(length), d);       \
        break;
        // Expands to one case for each row of the instruction table, with the row's handler as a
        // template argument, so a row added to the table is covered without a change here.
        TABRUN_INSTRUCTIONS(TABRUN_DECLARED)
#undef TABRUN_DECLARED
    }
    return d;
}

// The registers and internal RAM of `from` into `to`, and the memory bytes
// `addresses` (all of memory when null).
void copy_into(MachineState& to, const MachineState& from,
               const std::set<std::pair<bool, std::uint16_t>>* addresses = nullptr) {
    // The fields are copied one by one because memory sits behind a pointer and its bytes must be
    // copied, not shared. A new register in MachineState has to be added here and in same_result,
    // or the comparison of two runs would miss it.
    to.pc = from.pc;
    to.dp = from.dp;
    to.p = from.p;
    to.q = from.q;
    to.r = from.r;
    to.case_count = from.case_count;
    to.carry = from.carry;
    to.zero = from.zero;
    std::memcpy(to.iram, from.iram, iram_size);
    if (addresses == nullptr) {
        std::memcpy(to.memory.get(), from.memory.get(), memory_size);
        return;
    }
    // The short way back after a step: it is enough only if the set names each memory byte in
    // which the two machines may differ. Copying all of memory for each altered byte would make
    // the test far slower.
    for (const auto& [iram, address] : *addresses) {
        // Entries for internal RAM need nothing here, since that was copied whole above.
        if (!iram) to.memory[address] = from.memory[address];
    }
}

// Compares two machines after the same step from states that differed in the byte `except`. That
// byte may still differ, as it does when the instruction leaves it alone; any other difference
// compared here means that it influenced the step.
bool same_result(const MachineState& a, const MachineState& b, const Declared& d,
                 std::pair<bool, std::uint16_t> except) {
    if (a.pc != b.pc || a.dp != b.dp || a.p != b.p || a.q != b.q || a.r != b.r ||
        a.carry != b.carry || a.zero != b.zero || a.case_count != b.case_count) {
        return false;
    }
    for (unsigned i = 0; i < iram_size; ++i) {
        if (except != std::pair<bool, std::uint16_t>{true, i} && a.iram[i] != b.iram[i])
            return false;
    }
    // Memory is compared at the declared writes alone, which keeps a comparison cheap enough to
    // repeat for each candidate byte.
    for (const auto& [iram, address] : d.writes) {
        if (!iram && except != std::pair<bool, std::uint16_t>{false, address} &&
            a.memory[address] != b.memory[address]) {
            return false;
        }
    }
    return true;
}

// Puts `op` at a random pc and gives the registers and flags random values
// (P and Q in the lower half of internal RAM, a case count of up to 3).
void random_registers(MachineState& s, std::uint8_t op, std::mt19937& random) {
    const auto byte = [&] { return static_cast<std::uint8_t>(random()); };
    // Any address can come up, so some instructions have operands that wrap from FFFF to 0000. pc
    // must be set before the opcode is stored through it.
    s.pc = static_cast<std::uint16_t>(random());
    s.memory[s.pc] = op;
    s.dp = static_cast<std::uint16_t>(random());
    s.p = byte() & 0x7F;
    s.q = byte() & 0x7F;
    s.r = byte();
    s.carry = byte() & 1;
    s.zero = byte() & 1;
    // Keeps CASE's table short: at most 3 + 1 groups of three bytes, which the caller's formula
    // for the instruction's own bytes relies on.
    s.case_count = byte() & 3;
}

TEST(Hooks, EveryInstructionMakesTheAccessesItDeclares) {
    // The fixed seed gives the same machines on each run, so a failure can be repeated.
    std::mt19937 random(24);
    const auto byte = [&] { return static_cast<std::uint8_t>(random()); };
    // `s` is the state before the step and is never stepped itself, `after` is the result of the
    // plain step, and `changed` is the result with one byte altered. They are made once and
    // refilled, which avoids allocating memory for each round.
    MachineState s = fresh_machine();
    MachineState after = fresh_machine();
    MachineState changed = fresh_machine();
    for (unsigned op = 0; op < 256; ++op) {
        // The console and the services read the host: their bytes are not the machine's.
        if (op == 0x4C || op == 0xCC || op == 0xDD) continue;
        for (int round = 0; round < 4; ++round) {
            for (unsigned i = 0; i < iram_size; ++i) s.iram[i] = byte();
            s.iram[reg::I] &= 7;  // short blocks, so that they stay within the window below
            s.iram[reg::J] &= 7;
            for (unsigned i = 0; i < memory_size; ++i) s.memory[i] = byte();
            // Has to follow the filling of memory, which would otherwise overwrite the opcode.
            random_registers(s, static_cast<std::uint8_t>(op), random);
            const Declared d = declared(s);
            StubHost host;
            copy_into(after, s);
            step(after, host);
            for (unsigned i = 0; i < memory_size; ++i) {
                // A store that leaves a byte with the value it had does not show here; random
                // contents over several rounds make it unlikely that this hides the same write
                // each time.
                if (after.memory[i] != s.memory[i]) {
                    ASSERT_TRUE(d.writes.contains({false, static_cast<std::uint16_t>(i)}))
                        << "opcode " << op << " wrote memory " << i << " undeclared";
                }
            }
            for (unsigned i = 0; i < iram_size; ++i) {
                if (after.iram[i] != s.iram[i]) {
                    ASSERT_TRUE(d.writes.contains({true, static_cast<std::uint16_t>(i)}))
                        << "opcode " << op << " wrote internal RAM " << i << " undeclared";
                }
            }
            // The bytes it might read: all of internal RAM, and memory near
            // the pointers, past the instruction's own bytes (CASE's table
            // included).
            std::set<std::pair<bool, std::uint16_t>> candidates;
            for (unsigned i = 0; i < iram_size; ++i) candidates.insert({true, i});
            // With a case count of 3, CASE owns 3 * 4 + 3 = 15 bytes. Fetched bytes are not
            // declared as reads, yet altering them would change the instruction, so they cannot be
            // candidates.
            const unsigned own =
                op == 0x69 ? 3u * (s.case_count + 1u) + 3u : instruction_table[op].length;
            for (const std::uint16_t at :
                 {s.dp, pair(s, reg::X), pair(s, reg::Y), pair(s, reg::BA), s.pc}) {
                for (int k = -2; k < 10; ++k) {
                    const auto a = static_cast<std::uint16_t>(at + k);
                    // The difference is taken modulo 65536, so it works across the end of memory:
                    // with pc at FFFF, address 0001 is 2 bytes in and is left out for a three-byte
                    // instruction, while FFFE gives FFFF and stays a candidate.
                    if (static_cast<std::uint16_t>(a - s.pc) >= own) candidates.insert({false, a});
                }
            }
            copy_into(changed, s);
            std::set<std::pair<bool, std::uint16_t>> restored = d.writes;
            for (const auto& c : candidates) {
                // A declared read is allowed to make a difference, so altering it would prove
                // nothing.
                if (d.reads.contains(c)) continue;
                std::uint8_t& b = c.first ? changed.iram[c.second] : changed.memory[c.second];
                // Exclusive or with a value other than zero changes the byte whatever it was, so
                // the altered machine really differs.
                b ^= 0x5A;
                StubHost other;
                step(changed, other);
                ASSERT_TRUE(same_result(after, changed, d, c))
                    << "opcode " << op << " read " << (c.first ? "internal RAM " : "memory ")
                    << c.second << " undeclared";
                // The altered byte joins the set for this copy, because it need not be a declared
                // write and would otherwise keep its altered value.
                restored.insert(c);
                copy_into(changed, s, &restored);
                restored.erase(c);
            }
        }
    }
}

// The probes at the labels find every access that a hook asks for: each
// instruction, run once with a write or a read hook on a range of internal
// RAM (the variant of internal RAM) or of memory (those of memory), calls
// it for exactly the bytes of the range that it declares, blocks that wrap
// around included.
TEST(Hooks, EachInstructionCallsTheHooksOfExactlyTheDeclaredBytesInTheirRange) {
    std::mt19937 random(61);
    const auto byte = [&] { return static_cast<std::uint8_t>(random()); };
    using Bytes = std::set<std::pair<bool, std::uint16_t>>;
    // One machine is enough here: the expected sets are worked out before the step, and nothing is
    // compared with a second run. Memory is filled once and keeps what earlier steps stored.
    MachineState s = fresh_machine();
    for (unsigned i = 0; i < memory_size; ++i) s.memory[i] = byte();
    for (unsigned op = 0; op < 256; ++op) {
        if (op == 0x4C || op == 0xCC || op == 0xDD) continue;
        for (int round = 0; round < 24; ++round) {
            for (unsigned i = 0; i < iram_size; ++i) s.iram[i] = byte();
            // Blocks have up to 16 bytes, more than the longest range of 12, so a range can lie
            // wholly inside a block as well as across one of its ends.
            s.iram[reg::I] &= 15;
            s.iram[reg::J] &= 15;
            random_registers(s, static_cast<std::uint8_t>(op), random);
            const Declared d = declared(s);
            // Internal RAM or memory in turn; most ranges near a declared
            // byte, so that they split blocks and groups of bytes.
            const bool iram = round % 2 == 0;
            // Four rounds go through the combinations: 0 writes to internal RAM, 1 writes to
            // memory, 2 reads of internal RAM, 3 reads of memory.
            const bool writes = round % 4 < 2;
            Bytes all = d.reads;
            all.insert(d.writes.begin(), d.writes.end());
            std::vector<std::uint16_t> near;
            for (const auto& [in_iram, address] : all) {
                if (in_iram == iram) near.push_back(address);
            }
            const std::uint32_t size = iram ? iram_size : memory_size;
            std::uint32_t start = random() % size;
            // The last two rounds of each eight keep a start anywhere in the space, as do
            // instructions that declare no byte in it, so that hooks which should stay silent are
            // tried too.
            if (!near.empty() && round % 8 < 6) {
                // Starts 0 to 5 bytes before a declared byte. Adding `size` first keeps the
                // unsigned subtraction from going below zero: 2 - 5 in internal RAM of 256 bytes
                // becomes 253.
                start = (near[random() % near.size()] + size - random() % 6) % size;
            }
            const std::uint32_t length = 1 + random() % 12;
            const auto in_range = [&](const std::pair<bool, std::uint16_t>& b) {
                // The range itself does not wrap: the sum is taken in 32 bits, so start FFFE with
                // length 5 covers FFFE and FFFF and not 0000. A block that wraps still counts for
                // those of its bytes that are in the range.
                return b.first == iram && b.second >= start && b.second < start + length;
            };
            // Only the pair for this round's kind is filled; the other two sets stay empty and
            // compare equal.
            Bytes want_written, want_read, written, read;
            if (writes) {
                std::copy_if(d.writes.begin(), d.writes.end(),
                             std::inserter(want_written, want_written.end()), in_range);
            } else {
                std::copy_if(d.reads.begin(), d.reads.end(),
                             std::inserter(want_read, want_read.end()), in_range);
            }
            // Made anew for each round, so no hook of an earlier range is left to be called.
            Hooks hooks;
            const Space space = iram ? Space::iram : Space::memory;
            const auto at = static_cast<std::uint16_t>(start);
            if (writes) {
                hooks.on_write(space, at, length, [&](const MemoryWrite& w) {
                    // A set takes a byte once however often the hook is called for it, so this
                    // test checks which bytes are reported, and the tables above check order and
                    // repetition.
                    written.insert({w.space == Space::iram, w.address});
                    return true;
                });
            } else {
                hooks.on_read(space, at, length, [&](const MemoryRead& r) {
                    read.insert({r.space == Space::iram, r.address});
                    return true;
                });
            }
            StubHost host;
            // One step only, so calls from whatever instruction follows cannot mix into the sets.
            run_processor(s, host, {.max_steps = 1, .hooks = &hooks});
            ASSERT_EQ(written, want_written) << "opcode " << op << ", range " << start << "+"
                                             << length << (iram ? " of internal RAM" : "");
            ASSERT_EQ(read, want_read) << "opcode " << op << ", range " << start << "+" << length
                                       << (iram ? " of internal RAM" : "");
        }
    }
}

// NOP, NOP, NOP, then power-off.
const Bytes nops = {0x4D, 0x4D, 0x4D};

TEST(Hooks, AnExecHookStopsBeforeItsInstructionAndTheNextRunGoesOn) {
    Embedded e(nops + power_off);
    std::vector<std::uint16_t> seen;
    // Covers 2001 and 2002, so the NOP at 2000 passes without a call.
    e.machine.hooks().on_exec(0x2001, 2, [&](std::uint16_t pc) {
        seen.push_back(pc);
        // False asks for a stop, and for an exec hook that comes before the instruction: pc stays
        // at 2002 and the NOPs at 2000 and 2001 make the two steps.
        return pc != 0x2002;
    });
    Stop stop = e.machine.run();
    EXPECT_EQ(stop.reason, StopReason::hook);
    EXPECT_EQ(stop.status, 0);
    EXPECT_EQ(stop.pc, 0x2002);
    EXPECT_EQ(stop.steps, 2u) << "the hooked instruction has not run";
    stop = e.machine.run();
    EXPECT_EQ(stop.reason, StopReason::power_off);
    // 2002 appears once although two runs reached it: the second run executes the instruction it
    // stopped at without calling the hook again, or it could never get past it.
    EXPECT_EQ(seen, (std::vector<std::uint16_t>{0x2001, 0x2002}));
}

TEST(Hooks, PortHooksSeeTheBytesMoved) {
    // INA, LIP 5c, EXAM, OUTA: reads 'k' and writes it back out.
    Embedded e(Bytes{0x4C, 0x12, 0x5C, 0xDB, 0x5D} + power_off, "k");
    std::vector<std::tuple<std::uint16_t, std::uint8_t, std::uint8_t>> seen;
    const int id = e.machine.hooks().on_port([&](const PortAccess& p) {
        seen.emplace_back(p.pc, p.opcode, p.value);
        return true;
    });
    EXPECT_EQ(e.machine.run().reason, StopReason::power_off);
    EXPECT_EQ(e.printed(), "k");
    // The third entry belongs to the power-off, which starts at 2005; its last instruction, at
    // 200A, is a port access as well and moves the 08 loaded before.
    const std::vector<std::tuple<std::uint16_t, std::uint8_t, std::uint8_t>> expected = {
        {0x2000, 0x4C, 'k'}, {0x2004, 0x5D, 'k'}, {0x200A, 0xDF, 0x08}};
    EXPECT_EQ(seen, expected);
    EXPECT_TRUE(e.machine.hooks().remove(id));
    // An id can be removed once; a second attempt returns false and changes nothing, and the set
    // of hooks is then empty.
    EXPECT_FALSE(e.machine.hooks().remove(id));
    EXPECT_TRUE(e.machine.hooks().empty());
}

TEST(Hooks, AHookAddedWhileRunningFiresFromTheNextInstruction) {
    // NOP, then LIDP 3000, LIA 1, STD.
    Embedded e(Bytes{0x4D, 0x10, 0x30, 0x00, 0x02, 0x01, 0x52} + power_off);
    std::vector<Call> calls;
    // The instruction at 2000 runs once, so the inner hook is added once. It refers to `calls`,
    // which is declared outside both callbacks because the outer one has returned by the time the
    // store happens.
    e.machine.hooks().on_exec(0x2000, 1, [&](std::uint16_t) {
        e.machine.hooks().on_write(Space::memory, 0x3000, 1, [&](const MemoryWrite& w) {
            calls.emplace_back(w.pc, w.address, w.value, w.old_value);
            // Unlike an exec hook, a write hook that returns false stops the run after its
            // instruction: STD at 2006 has stored 01, and pc is 2007.
            return false;
        });
        return true;
    });
    const Stop stop = e.machine.run();
    EXPECT_EQ(stop.reason, StopReason::hook);
    EXPECT_EQ(stop.pc, 0x2007) << "the write has happened";
    EXPECT_EQ(calls, (std::vector<Call>{{0x2006, 0x3000, 0x01, 0x00}}));
}

TEST(Hooks, AHookThatAddsHooksOfAnotherKindGoesOnInAVariantThatChecksThem) {
    // LIDP 3000, LIA 1, STD, INCA, INCA: the write hook (memory only) adds a
    // read hook on A, which the next INCA trips.
    Embedded e(Bytes{0x10, 0x30, 0x00, 0x02, 0x01, 0x52, 0x42, 0x42} + power_off);
    std::vector<Read> reads;
    e.machine.hooks().on_write(Space::memory, 0x3000, 1, [&](const MemoryWrite&) {
        e.machine.hooks().on_read(Space::iram, reg::A, 1, [&](const MemoryRead& r) {
            reads.emplace_back(r.pc, r.address, r.value);
            // Goes on at the INCA at 2006, which reads 1, and stops at the one at 2007, which
            // reads 2. The first call shows that the new hook counts from the instruction right
            // after STD.
            return r.pc != 0x2007;
        });
        return true;
    });
    // The limit is far above the steps needed; it is there so that counting must also carry on
    // when the kind of checks changes during the run.
    const Stop stop = e.machine.run({.max_steps = 100});
    EXPECT_EQ(stop.reason, StopReason::hook);
    EXPECT_EQ(stop.pc, 0x2008) << "after the read";
    // LIDP, LIA, STD and two INCAs; a count begun again after the store would give 2.
    EXPECT_EQ(stop.steps, 5u) << "the steps of both variants";
    EXPECT_EQ(reads, (std::vector<Read>{{0x2006, 2, 0x01}, {0x2007, 2, 0x02}}));
}

TEST(Hooks, WatchesOfEachKind) {
    // LIDP 3000, LIA 0, STD (0 over 0), LIA 5, STD, LDD.
    const Bytes code = {0x10, 0x30, 0x00, 0x02, 0x00, 0x52, 0x02, 0x05, 0x52, 0x57};
    // The stores are at 2005 and 2008 and the load at 2009. A change watch passes over the first
    // store, which puts 0 over 0, while write and access watches stop there. For a read, value and
    // old value are both the byte read.
    const struct {
        WatchKind kind;
        std::uint16_t access_pc;
        bool write;
        std::uint8_t value, old_value;
    } cases[] = {
        {WatchKind::change, 0x2008, true, 0x05, 0x00},
        {WatchKind::write, 0x2005, true, 0x00, 0x00},
        {WatchKind::read, 0x2009, false, 0x05, 0x05},
        {WatchKind::access, 0x2005, true, 0x00, 0x00},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        Embedded e(code + power_off);
        RunLimits limits;
        // Covers 2FFF to 3002, so the address in the hit has to be that of the byte accessed and
        // not the start of the watch.
        limits.watches = {{.iram = false, .start = 0x2FFF, .length = 4, .kind = c.kind}};
        const Stop stop = e.machine.run(limits);
        ASSERT_EQ(stop.reason, StopReason::watch);
        EXPECT_EQ(stop.access_pc, c.access_pc);
        // STD and LDD are one byte long, so the next instruction is at access_pc + 1.
        EXPECT_EQ(stop.pc, c.access_pc + 1) << "after the access";
        // Has to stop the test if it fails, because the next line takes the first element.
        ASSERT_EQ(stop.watch_hits.size(), 1u);
        const WatchHit& hit = stop.watch_hits[0];
        EXPECT_EQ(hit.watch, 0u);
        EXPECT_EQ(hit.address, 0x3000);
        EXPECT_EQ(hit.write, c.write);
        EXPECT_EQ(hit.value, c.value);
        EXPECT_EQ(hit.old_value, c.old_value);
    }
}

TEST(Hooks, CallAndLimitsWorkWithHooks) {
    Embedded e(nops + power_off);
    int execs = 0;
    // A length of 10000 hex does not fit in 16 bits, which is why lengths are passed as 32-bit
    // values; here it takes in the whole program.
    e.machine.hooks().on_exec(0x2000, 0x10000, [&](std::uint16_t) {
        ++execs;
        return true;
    });
    const Stop stop = e.machine.run({.max_steps = 2});
    EXPECT_EQ(stop.reason, StopReason::step_limit);
    EXPECT_EQ(execs, 2) << "an instruction the limit stops is not hooked";
}

}  // namespace
}  // namespace tabrun::testing
