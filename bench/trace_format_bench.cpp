// The trace formatter against snprintf with the documented format strings,
// side by side in one run: trace lines (format_trace_line) and RAM dumps
// (format_ram_dump). Both sides format the same states and must produce the
// same bytes, which is checked before anything is timed. At the end the
// ratio of the two times is printed, one line for each kind of output.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tabrun/instruction_table.hpp"
#include "tabrun/machine_state.hpp"
#include "tabrun/trace.hpp"

namespace {

using tabrun::MachineState;

// The documented way: the operand text by length, then one snprintf.
char* snprintf_trace_line(char* out, const MachineState& s, std::uint8_t op) {
    const auto at = [&s](int offset) {
        return s.memory[static_cast<std::uint16_t>(s.pc + offset)];
    };
    const tabrun::InstructionEntry& row = tabrun::instruction_table[op];
    char operand[16];
    switch (row.length) {
        case 2:
            std::snprintf(operand, sizeof operand, "%02x", at(1));
            break;
        case 3:
            std::snprintf(operand, sizeof operand, "%02x%02x", at(1), at(2));
            break;
        case 4:
            std::snprintf(operand, sizeof operand, "%02x %02x%02x", at(1), at(2), at(3));
            break;
        default:
            operand[0] = '\0';
            break;
    }
    const int n = std::snprintf(
        out, tabrun::trace_line_max, "%04x: %02x %-7s(%d) p:%02x q:%02x r:%02x dp:%04x f:%d%d %s\n",
        s.pc, op, operand, row.length, s.p, s.q, s.r, s.dp, s.carry, s.zero, row.mnemonic);
    return out + n;
}

char* snprintf_ram_dump(char* out, const MachineState& s) {
    for (int i = 0; i < 95; ++i) out += std::snprintf(out, 4, "%02x ", s.iram[i]);
    *out++ = '\n';
    return out;
}

// The formatter reads the opcode at pc itself; `op` is that byte.
char* formatter_trace_line(char* out, const MachineState& s, std::uint8_t) {
    return tabrun::format_trace_line(out, s);
}

// A machine with pseudo-random memory and internal RAM, and the states that
// the benchmarks step through: every opcode at many addresses, with varied
// registers and flags.
struct Workload {
    static constexpr int states = 4096;
    MachineState machine;
    std::vector<std::uint16_t> pcs;

    Workload() {
        tabrun::allocate_memory(machine);
        std::uint32_t seed = 12345;
        const auto next = [&seed] {
            return seed = seed * 1103515245u + 12345u, static_cast<std::uint8_t>(seed >> 16);
        };
        for (std::uint32_t a = 0; a < tabrun::memory_size; ++a) machine.memory[a] = next();
        for (auto& byte : machine.iram) byte = next();
        for (int i = 0; i < states; ++i)
            pcs.push_back(static_cast<std::uint16_t>(i * 4099 + 0x2000));
    }

    // Sets up state i; the two sides call this alike.
    std::uint8_t prepare(int i) {
        MachineState& s = machine;
        s.pc = pcs[static_cast<std::size_t>(i)];
        s.p = static_cast<std::uint8_t>(i);
        s.q = static_cast<std::uint8_t>(i * 3);
        s.r = static_cast<std::uint8_t>(0x5B - (i & 15));
        s.dp = static_cast<std::uint16_t>(i * 257);
        s.carry = static_cast<std::uint8_t>(i & 1);
        s.zero = static_cast<std::uint8_t>(i >> 1 & 1);
        s.iram[i & 0x5F] = static_cast<std::uint8_t>(i);
        return s.memory[s.pc];
    }
};

Workload& workload() {
    static Workload w;
    return w;
}

template <char* (*format)(char*, const MachineState&, std::uint8_t)>
void trace_lines(benchmark::State& state) {
    Workload& w = workload();
    char buffer[tabrun::trace_line_max];
    int i = 0;
    for (auto _ : state) {
        const std::uint8_t op = w.prepare(i);
        char* end = format(buffer, w.machine, op);
        benchmark::DoNotOptimize(end);
        benchmark::ClobberMemory();
        i = (i + 1) % Workload::states;
    }
    state.SetItemsProcessed(state.iterations());
}

template <char* (*format)(char*, const MachineState&)>
void ram_dumps(benchmark::State& state) {
    Workload& w = workload();
    char buffer[tabrun::ram_dump_size + 4];
    int i = 0;
    for (auto _ : state) {
        w.prepare(i);
        char* end = format(buffer, w.machine);
        benchmark::DoNotOptimize(end);
        benchmark::ClobberMemory();
        i = (i + 1) % Workload::states;
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(trace_lines<formatter_trace_line>)->Name("trace_line/formatter");
BENCHMARK(trace_lines<snprintf_trace_line>)->Name("trace_line/snprintf");
BENCHMARK(ram_dumps<tabrun::format_ram_dump>)->Name("ram_dump/formatter");
BENCHMARK(ram_dumps<snprintf_ram_dump>)->Name("ram_dump/snprintf");

// Every state formats to the same bytes on both sides.
bool outputs_agree() {
    Workload& w = workload();
    for (int i = 0; i < Workload::states; ++i) {
        const std::uint8_t op = w.prepare(i);
        char ours[tabrun::trace_line_max + tabrun::ram_dump_size];
        char theirs[tabrun::trace_line_max + tabrun::ram_dump_size + 4];
        char* ours_end =
            tabrun::format_ram_dump(formatter_trace_line(ours, w.machine, op), w.machine);
        char* theirs_end = snprintf_ram_dump(snprintf_trace_line(theirs, w.machine, op), w.machine);
        if (ours_end - ours != theirs_end - theirs ||
            std::memcmp(ours, theirs, static_cast<std::size_t>(ours_end - ours)) != 0) {
            std::fprintf(stderr, "the formatter and snprintf differ at state %d (opcode %02x)\n", i,
                         op);
            return false;
        }
    }
    return true;
}

// The console report, keeping the time per item of every benchmark.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    // Colours only on a terminal, so that the report can be read from a file.
    RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) != 0 ? OO_Defaults : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred)
                times[run.benchmark_name()] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
    if (!outputs_agree()) return 1;
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto ratio = [&reporter](const char* kind) {
        const double ours = reporter.times[std::string(kind) + "/formatter"];
        const double theirs = reporter.times[std::string(kind) + "/snprintf"];
        return ours > 0 ? theirs / ours : 0.0;
    };
    std::printf(
        "formatter ratio (snprintf time / formatter time): trace line %.1fx, RAM dump %.1fx\n",
        ratio("trace_line"), ratio("ram_dump"));
    benchmark::Shutdown();
    return 0;
}
