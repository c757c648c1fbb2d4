// The RAM dump of a traced run is kept between lines and only partly
// formatted again; whatever changed internal RAM, each dump must be the one
// formatted afresh from the state before that instruction.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cpu/trace_format.hpp"
#include "support/embedded.hpp"
#include "support/in_process.hpp"
#include "tabrun/machine.hpp"
#include "tabrun/streams.hpp"
#include "tabrun/trace.hpp"

namespace tabrun::testing {
namespace {

std::string fresh_dump(const MachineState& s) {
    char buffer[ram_dump_size];
    return std::string(buffer, format_ram_dump(buffer, s));
}

std::string fresh_line(const MachineState& s) {
    char buffer[trace_line_max];
    return std::string(buffer, format_trace_line(buffer, s));
}

// What a -t3 trace of `code` must print: each instruction's line and dump
// formatted afresh from a twin machine stepped untraced.
std::string expected_trace(const Bytes& code) {
    Embedded twin(code);
    std::string text;
    for (;;) {
        const MachineState& s = twin.machine.state();
        text += fresh_line(s) + fresh_dump(s);
        if (twin.machine.step().reason != StopReason::step_limit) return text;
    }
}

// LII 07, LIA 5A: registers written by immediate loads.
const Bytes register_writes = {0x00, 0x07, 0x02, 0x5A};

TEST(RamDumpCache, EveryWayInternalRamChangesShowsInTheNextDump) {
    struct Case {
        const char* name;
        Bytes code;  // power_off follows
        Bytes after = {};
    };
    const Case cases[] = {
        {"register writes", register_writes + Bytes{0x03, 0x11, 0xDA}},  // LIB 11; EXAB
        // FILM, MVW within and across a group of eight, MVWD from memory,
        // EXW and DATA, with P and Q chosen to cross the groups' edges.
        {"block moves",
         register_writes + Bytes{0x12, 0x0E, 0x1E,              // LIP 0E; FILM
                                 0x12, 0x40, 0x13, 0x0C, 0x08,  // LIP 40; LIQ 0C; MVW
                                 0x12, 0x30, 0x10, 0x20, 0x00,  // LIP 30; LIDP 2000
                                 0x18,                          // MVWD
                                 0x12, 0x44, 0x13, 0x30, 0x09,  // LIP 44; LIQ 30; EXW
                                 0x02, 0x50, 0x32,              // LIA 50; STR
                                 0x12, 0x56, 0x35}},            // LIP 56; DATA
        // OUTB twice sends 00 00, service 0; INB reads its status byte into A.
        {"a service answer", Bytes{0xDD, 0xDD, 0xCC}},
        // PUSH and CALL write the stack; POP reads A back from it.
        {"pushes and a pop",
         register_writes + Bytes{0x02, 0x5E, 0x32,   // LIA 5E; STR
                                 0x02, 0x77, 0x34,   // LIA 77; PUSH
                                 0x02, 0x00, 0x5B,   // LIA 00; POP
                                 0x78, 0x20, 0x16},  // CALL 2016, after the power-off
         {0x37}},                                    // RET
    };
    for (const Case& c : cases) {
        const Bytes code = c.code + power_off + c.after;
        Embedded e(code);
        e.machine.state().trace_flags = trace_bit::on | trace_bit::ram_dump;
        EXPECT_EQ(e.machine.run().reason, StopReason::power_off) << c.name;
        EXPECT_EQ(e.printed(), expected_trace(code)) << c.name;
    }
}

// A debugger that changes internal RAM between two steps of a traced run
// sees the change in the next dump.
TEST(RamDumpCache, BytesSetBetweenStepsShowInTheNextDump) {
    Embedded e(register_writes + power_off);
    MachineState& s = e.machine.state();
    s.trace_flags = trace_bit::on | trace_bit::ram_dump;
    std::string expected;
    const auto step = [&] {
        expected += fresh_line(s) + fresh_dump(s);
        e.machine.step();
    };
    step();
    s.iram[0x00] = 0xC3;  // I, which the next instruction does not touch
    s.iram[0x5E] = 0x9A;  // the last byte shown
    s.iram[0x3F] = 0x01;
    step();
    s.iram[0x3F] = 0x00;  // back to what the previous dump showed
    step();
    s.iram[0x5F] = 0xFF;  // not shown
    step();
    EXPECT_EQ(e.printed(), expected);
    EXPECT_NE(expected.find("c3 "), std::string::npos);
    EXPECT_NE(expected.find(" 9a \n"), std::string::npos);
}

// The same within one run, between two lines of the cache's own: the
// public cache against the formatter, with bytes set one at a time at every
// index and then all at once.
TEST(RamDumpCache, MatchesTheFormatterWhateverChanged) {
    MachineState s;
    RamDumpCache cache;
    char buffer[ram_dump_size];
    const auto cached = [&] { return std::string(buffer, cache.write(buffer, s)); };
    EXPECT_EQ(cached(), fresh_dump(s));
    for (int i = 0; i < 0x60; ++i) {
        s.iram[i] = static_cast<std::uint8_t>(0xF0 ^ i);
        ASSERT_EQ(cached(), fresh_dump(s)) << "byte " << i;
    }
    for (int i = 0; i < 0x60; ++i) s.iram[i] = static_cast<std::uint8_t>(i * 5);
    EXPECT_EQ(cached(), fresh_dump(s));
    EXPECT_EQ(cached(), fresh_dump(s));
}

using trace_format::Compare;

template <Compare compare>
std::string cached_dump(RamDumpCache& cache, const MachineState& s) {
    char buffer[ram_dump_size];
    char* end = trace_format::DumpCacheWriter::put<compare>(cache, buffer, s.iram);
    return std::string(buffer, end);
}

// A program that changes every byte of the dump in turn (LIP i; ORIM v),
// and the cache through both of its compares, the vectors and the portable
// words, each against the formatter after every step; then the same
// program traced with -t3.
TEST(RamDumpCache, BothComparesFollowAProgramThatChangesEveryByteInTurn) {
    Bytes code;
    for (int i = 0; i < 0x5F; ++i) {
        code = code + Bytes{0x12, static_cast<std::uint8_t>(i), 0x61,
                            static_cast<std::uint8_t>(0x80 | (i * 7 + 1))};
    }
    code = code + power_off;

    Embedded e(code);
    RamDumpCache words;
    RamDumpCache vectors;
    do {
        const std::string fresh = fresh_dump(e.machine.state());
        ASSERT_EQ(cached_dump<Compare::words>(words, e.machine.state()), fresh);
#if defined(__SSE2__)
        ASSERT_EQ(cached_dump<Compare::vectors>(vectors, e.machine.state()), fresh);
#endif
    } while (e.machine.step().reason == StopReason::step_limit);

    Embedded traced(code);
    traced.machine.state().trace_flags = trace_bit::on | trace_bit::ram_dump;
    EXPECT_EQ(traced.machine.run().reason, StopReason::power_off);
    EXPECT_EQ(traced.printed(), expected_trace(code));
}

}  // namespace
}  // namespace tabrun::testing
