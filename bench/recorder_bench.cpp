// The costs of running backwards, on a Machine with a Recorder: a program
// of nested LOOPs around 200 NOPs, generated here, that runs about 10^8
// instructions, passes a marker NOP once, and runs 10^7 more.
//
//   bench_recorder <bench/mix.hex>
//
// It prints, one figure a line:
// - a recorded run against the same run unrecorded (wall-clock);
// - the slowest of a series of steps back by one instruction after 10^8
//   recorded instructions of the instruction mix, each landing just before
//   a snapshot, the worst case;
// - a reverse search to a breakpoint on the marker, 10^7 instructions back,
//   against the forward run of the same stretch with the same breakpoint;
// - the memory a recording of 10^9 instructions holds, against its bound.
// It exits with status 1 when a figure misses its bound.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tabrun/machine.hpp"
#include "tabrun/recorder.hpp"
#include "tabrun/streams.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// LIA a, PUSH; LIA b, PUSH; LIA FF, PUSH; 200 NOPs; three LOOPs back: about
// (a + 1) x (b + 1) x 256 x 201 instructions.
void emit_loops(std::vector<std::uint8_t>& code, std::uint16_t base, std::uint8_t a,
                std::uint8_t b) {
    const auto at = [&] { return static_cast<int>(base + code.size()); };
    code.insert(code.end(), {0x02, a, 0x34});
    const int outer = at();
    code.insert(code.end(), {0x02, b, 0x34});
    const int middle = at();
    code.insert(code.end(), {0x02, 0xFF, 0x34});
    const int inner = at();
    code.insert(code.end(), 200, 0x4D);
    for (const int target : {inner, middle, outer}) {
        const int operand = at() + 1;
        code.push_back(0x2F);
        code.push_back(static_cast<std::uint8_t>(operand - target));
    }
}

constexpr std::uint16_t base = 0x2000;

// The program, and the address of its marker.
std::uint16_t load(tabrun::Machine& m, std::uint8_t a1, std::uint8_t b1, std::uint8_t a2,
                   std::uint8_t b2) {
    std::vector<std::uint8_t> code;
    emit_loops(code, base, a1, b1);
    const auto marker = static_cast<std::uint16_t>(base + code.size());
    code.push_back(0x4D);
    emit_loops(code, base, a2, b2);
    code.insert(code.end(), {0x12, 0x5F, 0x02, 0x08, 0xDB, 0xDF});  // power off
    std::copy(code.begin(), code.end(), m.state().memory.get() + base);
    m.state().pc = base;
    return marker;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_recorder <bench/mix.hex>\n");
        return 2;
    }
    bool missed = false;
    const auto bound = [&](bool held) {
        missed |= !held;
        return held ? "" : "  MISSED";
    };
    std::string out;
    tabrun::StringOutput sink(out);
    tabrun::StringInput input("");

    // Recorded against unrecorded, the same interruptible run.
    double plain = 0;
    double recorded = 0;
    std::uint64_t total = 0;
    for (int turn = 0; turn < 3; ++turn) {
        tabrun::Machine m(sink, input);
        load(m, 42, 44, 13, 13);
        auto start = Clock::now();
        total = m.run().steps;
        const double p = seconds_since(start);
        tabrun::Machine r(sink, input);
        load(r, 42, 44, 13, 13);
        tabrun::Recorder recorder(r);
        start = Clock::now();
        r.run({.recorder = &recorder});
        const double t = seconds_since(start);
        plain = turn == 0 ? p : std::min(plain, p);
        recorded = turn == 0 ? t : std::min(recorded, t);
    }
    std::printf(
        "recorded run against unrecorded, wall-clock: %.3f (%llu instructions, %.3f s "
        "against %.3f s)\n",
        recorded / plain, static_cast<unsigned long long>(total), recorded, plain);

    // Steps back after 10^8 instructions of the mix.
    {
        tabrun::Machine mix(sink, input);
        if (!mix.load_hex_source(argv[1], false)) {
            std::fprintf(stderr, "bench_recorder: cannot load '%s'\n", argv[1]);
            return 1;
        }
        tabrun::Recorder recorder(mix);
        mix.run({.max_steps = 100'000'000, .recorder = &recorder});
        const std::uint64_t interval = recorder.options().interval;
        double worst = 0;
        for (std::uint64_t k = 90; k < 100; ++k) {
            recorder.seek(k * interval + interval - 1);
            const auto start = Clock::now();
            recorder.seek(recorder.position() - 1);
            worst = std::max(worst, seconds_since(start));
        }
        std::printf(
            "reverse-stepi after 10^8 recorded instructions: %.1f ms at worst (bound 50)%s\n",
            worst * 1000, bound(worst < 0.050));
    }

    // The search back to the marker.
    tabrun::Machine m(sink, input);
    const std::uint16_t marker = load(m, 42, 44, 13, 13);
    tabrun::Recorder recorder(m);
    m.run({.recorder = &recorder});
    recorder.seek(recorder.end());
    tabrun::RunLimits limits;
    limits.breakpoints.set(marker);
    auto start = Clock::now();
    const std::optional<tabrun::Stop> found = recorder.reverse(limits);
    const double back = seconds_since(start);
    if (!found || found->pc != marker) {
        std::fprintf(stderr, "bench_recorder: the search back did not find the marker\n");
        return 1;
    }
    const std::uint64_t stretch = found->steps;
    const tabrun::Snapshot at_marker = m.snapshot();
    double forward = 0;
    for (int turn = 0; turn < 3; ++turn) {
        tabrun::Machine f(sink, input);
        f.restore(at_marker);
        start = Clock::now();
        f.run(limits);
        const double t = seconds_since(start);
        forward = turn == 0 ? t : std::min(forward, t);
    }
    std::printf(
        "reverse-continue to a breakpoint %llu instructions back: %.2f times the forward "
        "run (bound 3; %.3f s against %.3f s)%s\n",
        static_cast<unsigned long long>(stretch), back / forward, back, forward,
        bound(back <= 3 * forward));

    // 10^9 instructions recorded within the default bound.
    tabrun::Machine big(sink, input);
    load(big, 255, 75, 0, 0);
    tabrun::Recorder history(big);
    const std::uint64_t steps = big.run({.recorder = &history}).steps;
    const double used = static_cast<double>(history.memory_used()) / (1 << 20);
    const double limit = static_cast<double>(history.options().memory_limit) / (1 << 20);
    std::printf(
        "recording of %llu instructions: %.1f MiB held, bound %.0f MiB, history from "
        "instruction %llu%s\n",
        static_cast<unsigned long long>(steps), used, limit,
        static_cast<unsigned long long>(history.first()), bound(used <= limit));
    return missed ? 1 : 0;
}
