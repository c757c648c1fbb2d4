// The traced loop formats each line at its opcode's own label, from a
// template that is a constant there. For every opcode, in every traced loop
// variant and under each trace option, the first line a run prints must be
// the one the library's formatter makes of the same state, so that a label
// with a wrong template, operand count or offset cannot hide.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cpu/hook_run.hpp"
#include "cpu/loop.hpp"
#include "support/machine_fixture.hpp"
#include "tabrun/hooks.hpp"
#include "tabrun/trace.hpp"

namespace tabrun::testing {
namespace {

using Loop = Stop (*)(MachineState&, Host&, const RunLimits&, std::atomic<bool>*, Hooks::Run*);

struct Variant {
    const char* name;
    unsigned features;
    Loop run;
};

constexpr Variant variants[] = {
#define TABRUN_TEST_VARIANT(name, features)         \
    {#name, loop::features_of(loop::Variant::name), \
     &loop::run_loop<loop::features_of(loop::Variant::name)>},
    TABRUN_LOOP_VARIANTS(TABRUN_TEST_VARIANT)
#undef TABRUN_TEST_VARIANT
};

// Opcode `op` with its operand bytes at `pc`, every other byte of memory an
// undefined opcode, so that the run ends at the next instruction wherever
// the first one goes (the targets of its operands lie far from `pc`). The
// registers and internal RAM vary with the opcode.
MachineState state_for(std::uint8_t op, std::uint16_t pc, std::uint16_t flags) {
    MachineState s = fresh_machine();
    std::memset(s.memory.get(), 0x16, memory_size);
    const std::uint8_t operands[] = {0x35, 0x47, 0x59};
    s.memory[pc] = op;
    for (int i = 0; i < 3; ++i) s.memory[static_cast<std::uint16_t>(pc + 1 + i)] = operands[i];
    s.pc = pc;
    s.trace_flags = flags;
    s.p = static_cast<std::uint8_t>(op * 3 & 0x7F);
    s.q = static_cast<std::uint8_t>(op ^ 0x2A);
    s.r = 0x50;
    s.dp = static_cast<std::uint16_t>(0x4000 | op << 4 | op >> 4);
    s.carry = op & 1;
    s.zero = op >> 1 & 1;
    s.case_count = op & 3;
    for (unsigned i = 0; i < iram_size; ++i) s.iram[i] = static_cast<std::uint8_t>(i * 37 + op);
    // What RET finds on the stack: a target far from pc.
    s.iram[0x50] = 0x47;
    s.iram[0x51] = 0x35;
    return s;
}

std::string formatted(const MachineState& s) {
    char buffer[trace_line_max + ram_dump_size];
    char* end = format_trace_line(buffer, s);
    if ((s.trace_flags & trace_bit::ram_dump) != 0) end = format_ram_dump(end, s);
    return std::string(buffer, end);
}

TEST(TracedLabels, EveryOpcodeInEveryTracedVariantMatchesTheFormatter) {
    const auto profile = std::make_unique<std::uint64_t[]>(memory_size);
    RunLimits limits;
    limits.max_steps = 2;
    limits.interruptible = false;
    limits.profile = reinterpret_cast<ProfileCounts*>(profile.get());
    Hooks no_hooks;  // the hooked variants run on an empty set
    limits.hooks = &no_hooks;
    for (const Variant& variant : variants) {
        if ((variant.features & loop::feature::traced) == 0) continue;
        for (const std::uint16_t flags : {1, 3, 5, 7}) {
            // Operands that wrap past 0xFFFF; below 0x2000 where every address is traced.
            const std::uint16_t pc = (flags & trace_bit::all_addresses) != 0 ? 0x1FFE : 0xFFFE;
            for (int op = 0; op < 256; ++op) {
                MachineState s = state_for(static_cast<std::uint8_t>(op), pc, flags);
                const std::string expected = formatted(s);
                StubHost host;
                variant.run(s, host, limits, nullptr,
                            &no_hooks.start(s, limits.watches, variant.features));
                host.output.flush();
                ASSERT_EQ(host.printed.substr(0, expected.size()), expected)
                    << variant.name << " -t" << flags << " opcode " << op;
            }
        }
    }
}

}  // namespace
}  // namespace tabrun::testing
