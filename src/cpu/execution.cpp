// Chooses the loop variant for a run (src/cpu/loop.hpp) and makes the Stop
// that a run ends with.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "cpu/loop.hpp"

namespace tabrun {

namespace loop {

void append_words(std::vector<WatchedWord>& words, const std::uint8_t* base, std::uint32_t size,
                  std::uint32_t start, std::uint32_t length, std::size_t range) {
    // A range is cut at the end of its memory; one that starts past it has no words.
    if (start >= size) return;
    length = std::min(length, size - start);
    const auto add = [&](std::uint32_t at, std::uint32_t first, std::uint32_t count) {
        std::uint8_t bytes[8] = {};
        for (std::uint32_t i = first; i < first + count; ++i) bytes[i] = 0xFF;
        words.push_back({base + at, load_word(base + at), load_word(bytes), range});
    };
    if (length >= 8) {
        for (std::uint32_t offset = 0; offset < length; offset += 8) {
            const std::uint32_t count = std::min<std::uint32_t>(8, length - offset);
            add(start + offset + count - 8, 8 - count, count);
        }
    } else if (length > 0) {
        const std::uint32_t at = std::min<std::uint32_t>(start, size - 8);
        add(at, start - at, length);
    }
}

Stop make_stop(const MachineState& state, StopReason reason, std::uint64_t steps) {
    Stop stop = tabrun::make_stop(reason, state.pc, steps);
    if (reason == StopReason::power_off) {
        stop.message = "PowerOff..exit";
    } else if (reason == StopReason::undefined_opcode) {
        // pc is past the opcode: the line gives that address, then the opcode.
        char line[40];
        std::snprintf(line, sizeof line, "%04x : %02x unknown opcode error", state.pc,
                      state.memory[static_cast<std::uint16_t>(state.pc - 1)]);
        stop.message = line;
    }
    return stop;
}

}  // namespace loop

namespace {

using loop::load_word;
using loop::WatchedWord;

std::vector<WatchedWord> watched_words(const MachineState& state,
                                       const std::vector<Watch>& watches) {
    std::vector<WatchedWord> words;
    for (std::size_t k = 0; k < watches.size(); ++k) {
        const Watch& w = watches[k];
        loop::append_words(words, w.iram ? state.iram : state.memory.get(),
                           w.iram ? iram_size : memory_size, w.start, w.length, k);
    }
    return words;
}

}  // namespace

namespace {

// The features that a run with these limits and trace options needs.
unsigned features_needed(const MachineState& state, const RunLimits& limits,
                         const std::atomic<bool>* interrupt) {
    using namespace loop::feature;
    unsigned needed = 0;
    if (limits.max_steps != no_step_limit || (limits.interruptible && interrupt != nullptr)) {
        needed |= counted;
    }
    if (!limits.breakpoints.empty()) needed |= breaks;
    if (state.trace_flags != 0) needed |= traced;
    if (!limits.watches.empty()) needed |= watched;
    if (limits.profile != nullptr) needed |= profiled;
    if (limits.hooks != nullptr && !limits.hooks->empty()) needed |= hooked;
    return needed;
}

using Loop = Stop (*)(MachineState&, Host&, const RunLimits&, std::atomic<bool>*,
                      const std::vector<WatchedWord>*);

// The variants in the list's order.
constexpr Loop loops[] = {
#define TABRUN_VARIANT_LOOP(name, features) &loop::run_loop<loop::features_of(loop::Variant::name)>,
    TABRUN_LOOP_VARIANTS(TABRUN_VARIANT_LOOP)
#undef TABRUN_VARIANT_LOOP
};

}  // namespace

Stop run_processor(MachineState& state, Host& host, const RunLimits& limits,
                   std::atomic<bool>* interrupt) {
    if (limits.max_steps == 0) return loop::make_stop(state, StopReason::step_limit, 0);
    // A request made before the run stops it before its first instruction.
    if (limits.interruptible && interrupt != nullptr && interrupt->exchange(false)) {
        return loop::make_stop(state, StopReason::interrupted, 0);
    }
    const unsigned needed = features_needed(state, limits, interrupt);
    const Loop run = loops[loop::first_variant_with(needed)];
    if ((needed & loop::feature::watched) != 0) {
        // What the loop compares against, made once.
        const std::vector<WatchedWord> watching = watched_words(state, limits.watches);
        return run(state, host, limits, interrupt, &watching);
    }
    return run(state, host, limits, interrupt, nullptr);
}

Stop step(MachineState& state, Host& host) {
    RunLimits limits;
    limits.max_steps = 1;
    return run_processor(state, host, limits);
}

int stop_status(StopReason reason) {
    switch (reason) {
        case StopReason::power_off:
            return 0;
        case StopReason::undefined_opcode:
        case StopReason::fatal_error:
        case StopReason::output_lost:
            return 1;
        case StopReason::step_limit:
            return 3;
        case StopReason::interrupted:
            return 130;
        case StopReason::breakpoint:
        case StopReason::watch:
        case StopReason::hook:
        case StopReason::returned:
            return 0;
    }
    return 1;
}

Stop make_stop(StopReason reason, std::uint16_t pc, std::uint64_t steps, std::string message) {
    Stop stop;
    stop.reason = reason;
    stop.status = stop_status(reason);
    stop.pc = pc;
    stop.steps = steps;
    stop.message = std::move(message);
    return stop;
}

const char* stop_reason_name(StopReason reason) {
    switch (reason) {
        case StopReason::power_off:
            return "power-off";
        case StopReason::undefined_opcode:
            return "undefined opcode";
        case StopReason::fatal_error:
            return "fatal error";
        case StopReason::step_limit:
            return "step limit";
        case StopReason::breakpoint:
            return "breakpoint";
        case StopReason::interrupted:
            return "interrupted";
        case StopReason::watch:
            return "watch";
        case StopReason::output_lost:
            return "output lost";
        case StopReason::hook:
            return "hook";
        case StopReason::returned:
            return "returned";
    }
    return "unknown";
}

}  // namespace tabrun
