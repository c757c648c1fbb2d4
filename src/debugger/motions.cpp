// The motions forward: stepi, nexti, step, next, finish, until, continue,
// run and start; and the frames of the call chain.
#include <algorithm>
#include <cstring>

#include "debugger/internal.hpp"
#include "tabrun/instruction_table.hpp"

namespace tabrun {

int call_length(std::uint8_t op) {
    const InstructionEntry& row = instruction_table[op];
    const bool call = row.shape == OperandShape::cal ||
                      (row.shape == OperandShape::target && std::strcmp(row.mnemonic, "CALL") == 0);
    return call ? row.length : 0;
}

std::optional<Result<StopEvent>> Debugger::Impl::refuse(const Debugger& d) {
    if (const std::optional<std::string> why = d.cannot_run()) {
        return Result<StopEvent>::fail(*why);
    }
    return std::nullopt;
}

// One instruction, a CALL or CAL with its whole subroutine when `over`: the
// stop, and whether the motion may go on (nothing of the user's stopped it,
// the program has not ended). `budget_out` tells a call whose subroutine
// used up the budget.
std::pair<Stop, bool> Debugger::Impl::one(Debugger& d, bool over, bool& budget_out) {
    const MachineState& state = d.machine_.state();
    const int length = over ? call_length(state.memory[state.pc]) : 0;
    budget_out = false;
    if (length == 0) {
        const Stop stop = resume(d, 1, {});
        return {stop, stop.reason == StopReason::step_limit && d.hits_.empty() && !d.ended_ &&
                          stop.steps == 1};
    }
    // Over the call: to its return address, at the same stack level.
    const auto target = static_cast<std::uint16_t>(state.pc + length);
    const std::uint8_t r = state.r;
    const std::uint64_t allowed = budget(d);
    std::uint64_t done = 0;
    for (;;) {
        Stop stop = resume(d, allowed - done, {target});
        done += stop.steps;
        stop.steps = done;
        const bool at_target = stop.reason == StopReason::breakpoint && stop.pc == target;
        // The same address deeper in a recursion: on to the level of the call.
        if (at_target && state.r != r && d.hits_.empty() && done < allowed) continue;
        budget_out = stop.reason == StopReason::step_limit && done >= allowed;
        return {stop, at_target && d.hits_.empty()};
    }
}

// step, next, stepi and nexti: N source lines, or N instructions (by
// instruction also where pc has no source line). A line is left when pc
// reaches another line, or the first byte of its own again (a loop).
Result<StopEvent> Debugger::Impl::steps(Debugger& d, std::uint64_t n, bool over, bool by_line,
                                        Motion motion) {
    if (auto no = refuse(d)) return *no;
    d.stop_motion_ = false;
    const MachineState& state = d.machine_.state();
    for (std::uint64_t k = 0; k < n; ++k) {
        const DebugLine* start = by_line ? d.debug_line_at(state.pc) : nullptr;
        std::uint64_t taken = 0;
        for (;;) {
            bool budget_out = false;
            const auto [stop, go_on] = one(d, over, budget_out);
            // A run that went wrong (its trace file failed) ends the motion.
            if (!go_on || d.stop_motion_) {
                if (budget_out) return decide(d, stop, Purpose::run, budget(d), motion);
                return decide(d, stop,
                              stop.reason == StopReason::step_limit ? Purpose::step : Purpose::run,
                              n, motion);
            }
            if (start == nullptr) break;
            const DebugLine* now = d.debug_line_at(state.pc);
            if (now != nullptr && (now != start || state.pc == now->address)) break;
            if (++taken >= budget(d) || d.interrupted_.load()) {
                Stop limit;
                limit.reason = d.interrupted_.exchange(false) ? StopReason::interrupted
                                                              : StopReason::step_limit;
                limit.pc = state.pc;
                return decide(d, limit, Purpose::run, budget(d), motion);
            }
        }
    }
    Stop done;
    done.pc = state.pc;
    return decide(d, done, Purpose::step, n, motion);
}

Result<StopEvent> Debugger::stepi(std::uint64_t n) {
    return Impl::steps(*this, n, false, false, Motion::stepi);
}
Result<StopEvent> Debugger::nexti(std::uint64_t n) {
    return Impl::steps(*this, n, true, false, Motion::nexti);
}
Result<StopEvent> Debugger::step(std::uint64_t n) {
    return Impl::steps(*this, n, false, true, Motion::step);
}
Result<StopEvent> Debugger::next(std::uint64_t n) {
    return Impl::steps(*this, n, true, true, Motion::next);
}

// finish: runs until the return address of the current frame has left the
// stack, by RET or by a POP that drops it. The run stops at every return
// address on the stack, of this frame and of those around it, so that a
// routine that drops its own and returns into its caller's is still seen;
// it goes on while the frame's address is on the stack.
Result<StopEvent> Debugger::finish() {
    const MachineState& state = machine_.state();
    const std::uint8_t r = state.r;
    const auto depth = static_cast<std::uint8_t>(base_r_ - r);
    if (depth < 2) {
        return Result<StopEvent>::fail(
            "\"finish\" has no frame to return to: the program is at its outermost level");
    }
    if (auto no = Impl::refuse(*this)) return *no;
    stop_motion_ = false;
    std::vector<std::uint16_t> returns;
    for (unsigned k = 0; k + 1 < depth; ++k) {
        returns.push_back(
            static_cast<std::uint16_t>(state.iram[static_cast<std::uint8_t>(r + k)] |
                                       state.iram[static_cast<std::uint8_t>(r + k + 1)] << 8));
    }
    const std::uint64_t budget = Impl::budget(*this);
    std::uint64_t done = 0;
    for (;;) {
        Stop stop = Impl::resume(*this, budget - done, returns);
        done += stop.steps;
        stop.steps = done;
        const bool at_return = stop.reason == StopReason::breakpoint && hits_.empty() &&
                               std::find(returns.begin(), returns.end(), stop.pc) != returns.end();
        // The stack wraps within internal RAM: above is a signed distance.
        const bool left = static_cast<std::int8_t>(state.r - r) >= 2;
        if (at_return && !left && done < budget && !stop_motion_) continue;
        return Impl::decide(*this, stop, at_return ? Purpose::finish : Purpose::run, budget,
                            Motion::finish);
    }
}

Result<StopEvent> Debugger::until(std::uint16_t target) {
    if (auto no = Impl::refuse(*this)) return *no;
    stop_motion_ = false;
    const std::uint64_t budget = Impl::budget(*this);
    const Stop stop = Impl::resume(*this, budget, {target});
    const bool arrived = stop.reason == StopReason::breakpoint && stop.pc == target;
    return Impl::decide(*this, stop, arrived ? Purpose::until : Purpose::run, budget,
                        Motion::until);
}

Result<StopEvent> Debugger::resume(std::uint64_t ignore) {
    if (auto no = Impl::refuse(*this)) return *no;
    stop_motion_ = false;
    if (ignore > 0 && last_hit_ != 0) set_ignore(last_hit_, ignore);
    const std::uint64_t budget = Impl::budget(*this);
    return Impl::decide(*this, Impl::resume(*this, budget, {}), Purpose::run, budget,
                        Motion::resume);
}

// run and start: the program loaded again as the command line loaded it;
// points, displays and the limit stay.
bool Debugger::Impl::reload(Debugger& d, std::string& error) {
    if (!d.reload_) {
        error = "this session cannot load the program again";
        return false;
    }
    if (const std::optional<std::string> failure = d.reload_()) {
        error = *failure;
        return false;
    }
    if (d.total_steps_ < d.max_steps_) d.ended_ = false;
    d.status_ = 0;
    d.base_r_ = d.machine_.state().r;
    d.label_count_ = static_cast<std::size_t>(-1);
    d.refresh_symbols();
    d.indexed_info_ = nullptr;  // the lines were loaded again
    d.limits_ready_ = false;
    if (const std::optional<std::string> why = d.cannot_run()) {
        error = *why;
        return false;
    }
    return true;
}

Result<StopEvent> Debugger::run() {
    std::string error;
    if (!Impl::reload(*this, error)) return Result<StopEvent>::fail(error);
    stop_motion_ = false;
    const std::uint64_t budget = Impl::budget(*this);
    return Impl::decide(*this, Impl::resume(*this, budget, {}), Purpose::run, budget, Motion::run);
}

Result<StopEvent> Debugger::start() {
    std::string error;
    if (!Impl::reload(*this, error)) return Result<StopEvent>::fail(error);
    hits_.clear();
    return Impl::decide(*this, make_stop(StopReason::step_limit, machine_.state().pc),
                        Purpose::start, 0, Motion::start);
}

unsigned Debugger::stack_depth() const {
    return static_cast<std::uint8_t>(base_r_ - machine_.state().r);
}

// The call chain from the stack: each pair of bytes on it that is the
// address after a CALL or CAL is a return address.
std::vector<Frame> Debugger::backtrace() const {
    const MachineState& state = machine_.state();
    std::vector<Frame> frames;
    const auto frame = [&](std::uint16_t pc, std::uint8_t stack) {
        Frame f;
        f.level = static_cast<int>(frames.size());
        f.pc = pc;
        f.symbol = describe(pc);
        f.stack = stack;
        if (const DebugLine* at = debug_line_at(pc)) {
            f.file = at->file;
            f.line = at->line;
        }
        frames.push_back(std::move(f));
    };
    frame(state.pc, state.r);
    const auto depth = static_cast<std::uint8_t>(base_r_ - state.r);
    for (unsigned k = 0; k + 1 < depth;) {
        const auto at =
            static_cast<std::uint16_t>(state.iram[static_cast<std::uint8_t>(state.r + k)] |
                                       state.iram[static_cast<std::uint8_t>(state.r + k + 1)] << 8);
        bool after_call = false;
        for (const int length : {2, 3}) {
            const auto call = static_cast<std::uint16_t>(at - length);
            after_call = after_call || call_length(state.memory[call]) == length;
        }
        if (!after_call) {
            ++k;  // a byte pushed by the program
            continue;
        }
        frames.back().return_address = at;
        frame(at, static_cast<std::uint8_t>(state.r + k));
        k += 2;
    }
    return frames;
}

}  // namespace tabrun
