// Runs do not nest and do not race: every motion made from a hook of each
// kind, or on hooks that a run is using, is refused with a busy stop and
// changes nothing; threads that run one machine at once take turns, and
// every instruction is counted once.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/embedded.hpp"
#include "tabrun/hooks.hpp"
#include "tabrun/machine.hpp"
#include "tabrun/recorder.hpp"

namespace tabrun::testing {
namespace {

// LIDP 3000, LIA 5, STD, LDD, then power-off: an instruction at 2000, a
// write and a read of memory and of A, and the port instruction OUTC.
const Bytes accesses = Bytes{0x10, 0x30, 0x00, 0x02, 0x05, 0x52, 0x57} + power_off;

// What a motion could change: the registers, internal RAM and the bytes
// written.
std::string state_of(const Machine& m) {
    const MachineState& s = m.state();
    std::string bytes(reinterpret_cast<const char*>(s.iram), iram_size);
    for (const unsigned v : {unsigned{s.pc}, unsigned{s.dp}, unsigned{s.p}, unsigned{s.q},
                             unsigned{s.r}, unsigned{s.carry}, unsigned{s.zero}}) {
        bytes += std::to_string(v) + ",";
    }
    return bytes + std::to_string(s.memory[0x3000]);
}

bool refused(const Stop& stop) {
    return stop.reason == StopReason::busy && stop.status == 1 && !stop.ended() &&
           stop.message == "the machine is running" && stop.steps == 0;
}

TEST(Nesting, EveryMotionFromAHookOfEachKindIsRefused) {
    using Nested = std::function<void()>;
    const struct {
        const char* name;
        std::function<void(Hooks&, Nested)> add;
    } kinds[] = {
        {"exec",
         [](Hooks& h, Nested f) {
             h.on_exec(0x2000, 0x10000, [f](std::uint16_t) { return f(), true; });
         }},
        {"memory write",
         [](Hooks& h, Nested f) {
             h.on_write(Space::memory, 0x3000, 1, [f](const MemoryWrite&) { return f(), true; });
         }},
        {"memory read",
         [](Hooks& h, Nested f) {
             h.on_read(Space::memory, 0x3000, 1, [f](const MemoryRead&) { return f(), true; });
         }},
        {"iram write",
         [](Hooks& h, Nested f) {
             h.on_write(Space::iram, reg::A, 1, [f](const MemoryWrite&) { return f(), true; });
         }},
        {"iram read",
         [](Hooks& h, Nested f) {
             h.on_read(Space::iram, reg::A, 1, [f](const MemoryRead&) { return f(), true; });
         }},
        {"port",
         [](Hooks& h, Nested f) { h.on_port([f](const PortAccess&) { return f(), true; }); }},
    };
    const struct {
        const char* name;
        std::function<bool(Machine&, Recorder&)> refused;
    } motions[] = {
        {"run", [](Machine& m, Recorder&) { return refused(m.run()); }},
        {"step", [](Machine& m, Recorder&) { return refused(m.step()); }},
        {"run_until", [](Machine& m, Recorder&) { return refused(m.run_until(0x2003)); }},
        {"call", [](Machine& m, Recorder&) { return refused(m.call(0x2003)); }},
        {"recorded run", [](Machine& m, Recorder& r) { return refused(m.run({.recorder = &r})); }},
        {"seek", [](Machine&, Recorder& r) { return !r.seek(0); }},
        {"reverse",
         [](Machine&, Recorder& r) {
             const std::optional<Stop> stop = r.reverse({});
             return stop && refused(*stop);
         }},
    };
    Embedded plain(accesses);
    plain.machine.state().r = 0x5B;
    const Stop expected = plain.machine.run();
    ASSERT_EQ(expected.reason, StopReason::power_off);
    for (const auto& kind : kinds) {
        for (const auto& motion : motions) {
            SCOPED_TRACE(std::string(kind.name) + " hook, " + motion.name);
            Embedded e(accesses);
            e.machine.state().r = 0x5B;
            Recorder recorder(e.machine);
            int tries = 0;
            kind.add(e.machine.hooks(), [&] {
                const std::string before = state_of(e.machine);
                EXPECT_TRUE(motion.refused(e.machine, recorder));
                EXPECT_EQ(state_of(e.machine), before) << "a refused motion changes nothing";
                ++tries;
            });
            const Stop stop = e.machine.run();
            EXPECT_GT(tries, 0);
            EXPECT_EQ(stop.reason, expected.reason);
            EXPECT_EQ(stop.steps, expected.steps) << "the run goes on as without the tries";
            EXPECT_EQ(stop.pc, expected.pc);
            EXPECT_EQ(e.printed(), plain.printed());
            // The machine is free again once its run is over.
            e.machine.state().pc = 0x2000;
            EXPECT_EQ(e.machine.step().reason, StopReason::step_limit);
        }
    }
}

TEST(Nesting, HooksThatARunUsesServeNoOtherMachineWhileItRuns) {
    Embedded a(accesses), b(accesses);
    Hooks shared;
    Stop on_shared, on_own;
    shared.on_exec(0x2003, 1, [&](std::uint16_t) {
        on_shared = b.machine.run({.hooks = &shared});
        on_own = b.machine.run();
        return true;
    });
    EXPECT_EQ(a.machine.run({.hooks = &shared}).reason, StopReason::power_off);
    EXPECT_TRUE(refused(on_shared));
    EXPECT_EQ(on_own.reason, StopReason::power_off) << "another machine runs from a hook";
    b.machine.state().pc = 0x2000;
    EXPECT_EQ(b.machine.run({.hooks = &shared}).reason, StopReason::power_off);
}

TEST(Nesting, ThreadsOnOneMachineTakeTurnsAndEachInstructionRunsOnce) {
    // LIDP 3000; loop: LDD, INCA, STD, JRM loop: memory[3000] counts up for ever.
    Embedded e(Bytes{0x10, 0x30, 0x00, 0x57, 0x42, 0x52, 0x2D, 0x04});
    // Only the run that holds the machine calls its hooks, so these need
    // no lock of their own.
    std::uint64_t executed = 0;
    std::uint64_t written = 0;
    e.machine.hooks().on_exec(0x2000, 8, [&](std::uint16_t) { return ++executed, true; });
    e.machine.hooks().on_write(Space::memory, 0x3000, 1, [&](const MemoryWrite& w) {
        EXPECT_EQ(w.value, static_cast<std::uint8_t>(w.old_value + 1));
        return ++written, true;
    });
    std::atomic<std::uint64_t> ran{0};
    std::atomic<int> busy{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 500; ++i) {
                const Stop stop = e.machine.run({.max_steps = 1 + static_cast<unsigned>(i % 50)});
                if (stop.reason == StopReason::busy) {
                    ++busy;
                } else {
                    EXPECT_EQ(stop.reason, StopReason::step_limit);
                    ran += stop.steps;
                }
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(executed, ran.load()) << busy.load() << " runs were refused";
    EXPECT_EQ(e.machine.state().memory[0x3000], static_cast<std::uint8_t>(written));
    EXPECT_EQ(written, ran.load() / 4) << "STD is every fourth instruction";
}

}  // namespace
}  // namespace tabrun::testing
