// Chooses the loop variant for a run (src/cpu/loop.hpp) and makes the Stop
// that a run ends with.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "cpu/loop.hpp"
#include "tabrun/tool/hex.hpp"

namespace tabrun {

namespace loop {

Stop make_stop(const MachineState& state, StopReason reason, std::uint64_t steps) {
    Stop stop = tabrun::make_stop(reason, state.pc, steps);
    if (reason == StopReason::power_off) {
        stop.message = "PowerOff..exit";
    } else if (reason == StopReason::undefined_opcode) {
        // pc is past the opcode: the line gives that address, then the opcode.
        stop.message = hex4(state.pc) + " : " +
                       hex2(state.memory[static_cast<std::uint16_t>(state.pc - 1)]) +
                       " unknown opcode error";
    }
    return stop;
}

}  // namespace loop

namespace {

// The features that a run with these limits and trace options needs.
unsigned features_needed(const MachineState& state, const RunLimits& limits,
                         const std::atomic<bool>* interrupt, const Hooks* hooks) {
    using namespace loop::feature;
    unsigned needed = 0;
    if (limits.max_steps != no_step_limit || (limits.interruptible && interrupt != nullptr)) {
        needed |= counted;
    }
    if (!limits.breakpoints.empty()) needed |= breaks;
    if (state.trace_flags != 0) needed |= traced;
    if (limits.profile != nullptr) needed |= profiled;
    return needed | Hooks::Run::features_needed(hooks, limits.watches);
}

using Loop = Stop (*)(MachineState&, Host&, const RunLimits&, std::atomic<bool>*, Hooks::Run*);

// The features that need the maps of the hooks and watches.
constexpr unsigned mapped =
    loop::feature::hooked | loop::feature::stores | loop::feature::loads | loop::feature::iram;

// The variants in the list's order.
constexpr Loop loops[] = {
#define TABRUN_VARIANT_LOOP(name, features) &loop::run_loop<loop::features_of(loop::Variant::name)>,
    TABRUN_LOOP_VARIANTS(TABRUN_VARIANT_LOOP)
#undef TABRUN_VARIANT_LOOP
};

// The hold of a run on its hooks, given back however the run ends.
struct HooksClaim {
    Hooks* hooks;
    explicit HooksClaim(Hooks* claimed) : hooks(claimed) {}
    HooksClaim(const HooksClaim&) = delete;
    HooksClaim& operator=(const HooksClaim&) = delete;
    ~HooksClaim() {
        if (hooks != nullptr) hooks->release();
    }
};

}  // namespace

Stop run_processor(MachineState& state, Host& host, const RunLimits& limits,
                   std::atomic<bool>* interrupt, Hooks* own_hooks) {
    // Hooks serve one run at a time: a run started on hooks that a run is
    // using (from one of them, or from another thread) is refused before
    // it touches anything, the interrupt request included.
    if (limits.hooks != nullptr) own_hooks = limits.hooks;
    if (own_hooks != nullptr && !own_hooks->claim()) return busy_stop();
    const HooksClaim claim{own_hooks};
    if (limits.max_steps == 0) return loop::make_stop(state, StopReason::step_limit, 0);
    // A request made before the run stops it before its first instruction.
    if (limits.interruptible && interrupt != nullptr && interrupt->exchange(false)) {
        return loop::make_stop(state, StopReason::interrupted, 0);
    }
    unsigned needed = features_needed(state, limits, interrupt, own_hooks);
    std::size_t variant = loop::first_variant_with(needed);
    if ((loop::variant_features[variant] & mapped) == 0) {
        return loops[variant](state, host, limits, interrupt, nullptr);
    }
    // A run that watches without hooks has hooks of none.
    Hooks none;
    Hooks& hooks = own_hooks != nullptr ? *own_hooks : none;
    const RunLimits* run_limits = &limits;
    std::optional<RunLimits> rest;  // the limits of what is left after a restart
    std::uint64_t done = 0;
    for (;;) {
        Hooks::Run& run = hooks.start(state, run_limits->watches, loop::variant_features[variant]);
        Stop stop = loops[variant](state, host, *run_limits, interrupt, &run);
        stop.steps += done;
        if (!run.restart) return stop;
        // A hook added hooks that this variant does not check: the run goes
        // on in one that does.
        done = stop.steps;
        if (!rest) {
            rest = limits;
            rest->hooks = &hooks;
        }
        if (limits.max_steps != no_step_limit) {
            rest->max_steps = limits.max_steps - done;
            if (rest->max_steps == 0) return loop::make_stop(state, StopReason::step_limit, done);
        }
        run_limits = &*rest;
        needed = features_needed(state, *rest, interrupt, &hooks);
        variant = loop::first_variant_with(needed);
    }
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
        case StopReason::busy:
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

Stop busy_stop() { return make_stop(StopReason::busy, 0, 0, "the machine is running"); }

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
        case StopReason::busy:
            return "busy";
    }
    return "unknown";
}

}  // namespace tabrun
