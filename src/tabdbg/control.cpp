// Execution control: step, next, finish, until, continue and the limit of
// the commands that run on.
#include <algorithm>
#include <cstring>

#include "tabdbg/session.hpp"
#include "tabdbg/text.hpp"
#include "tabrun/instruction_table.hpp"

namespace tabdbg {

using tabrun::Stop;
using tabrun::StopReason;

namespace {

// Whether a stop of a run toward `target` at the stack level `r` ends a
// next or finish: anything but reaching the target deeper in a recursion.
bool deeper_at_target(const Stop& stop, std::uint16_t target, std::uint8_t r_now, std::uint8_t r) {
    return stop.reason == StopReason::breakpoint && stop.pc == target && r_now != r;
}

}  // namespace

int call_length(std::uint8_t op) {
    const tabrun::InstructionEntry& row = tabrun::instruction_table[op];
    const bool call =
        row.shape == tabrun::OperandShape::cal ||
        (row.shape == tabrun::OperandShape::target && std::strcmp(row.mnemonic, "CALL") == 0);
    return call ? row.length : 0;
}

struct ControlCommands {
    static void do_step(Session& s, const Args& a) {
        const std::uint64_t n = a.has(0) ? a.count(0) : 1;
        if (!s.can_run()) return;
        s.report(s.run(n), Session::Purpose::step, n);
    }

    static void do_next(Session& s, const Args&) {
        if (!s.can_run()) return;
        const tabrun::MachineState& state = s.machine_.state();
        const int length = call_length(state.memory[state.pc]);
        if (length == 0) return s.report(s.run(1), Session::Purpose::step, 1);
        // Over the call: to its return address, at the same stack level.
        const auto target = static_cast<std::uint16_t>(state.pc + length);
        const std::uint8_t r = state.r;
        const std::uint64_t budget = s.budget();
        std::uint64_t done = 0;
        for (;;) {
            const Stop stop = s.run(budget - done, target);
            done += stop.steps;
            const bool user_point = std::any_of(
                s.points_.begin(), s.points_.end(),
                [&](const Session::Point& p) { return !p.is_watch && p.address == stop.pc; });
            if (deeper_at_target(stop, target, state.r, r) && !user_point &&
                !s.interrupted_.load()) {
                continue;
            }
            const bool arrived =
                stop.reason == StopReason::breakpoint && stop.pc == target && state.r == r;
            return s.report(stop, arrived ? Session::Purpose::next : Session::Purpose::run, budget);
        }
    }

    static void do_finish(Session& s, const Args&) {
        if (!s.can_run()) return;
        const tabrun::MachineState& state = s.machine_.state();
        const std::uint8_t r = state.r;
        const std::uint64_t budget = s.budget();
        std::uint64_t done = 0;
        for (;;) {
            if (s.interrupted_.exchange(false)) {
                Stop stop;
                stop.reason = StopReason::interrupted;
                stop.pc = state.pc;
                return s.report(stop, Session::Purpose::run, budget);
            }
            const std::uint8_t op = state.memory[state.pc];
            const int length = call_length(op);
            if (length != 0) {
                // A call inside the subroutine runs whole, as with next.
                const auto target = static_cast<std::uint16_t>(state.pc + length);
                const std::uint8_t level = state.r;
                Stop stop;
                do {
                    stop = s.run(budget - done, target);
                    done += stop.steps;
                } while (deeper_at_target(stop, target, state.r, level) && !s.interrupted_.load() &&
                         done < budget);
                const bool arrived =
                    stop.reason == StopReason::breakpoint && stop.pc == target && state.r == level;
                if (!arrived) return s.report(stop, Session::Purpose::run, budget);
                const bool user_point = std::any_of(
                    s.points_.begin(), s.points_.end(),
                    [&](const Session::Point& p) { return !p.is_watch && p.address == stop.pc; });
                if (user_point) return s.report(stop, Session::Purpose::run, budget);
            } else {
                const Stop stop = s.run(1);
                done += stop.steps;
                // The stack wraps within internal RAM: above is a signed distance.
                const auto popped = static_cast<std::int8_t>(state.r - r);
                if (op == opcode_ret && popped > 0 &&
                    (stop.reason == StopReason::step_limit ||
                     stop.reason == StopReason::breakpoint) &&
                    stop.steps == 1) {
                    s.line("returned to " + s.where(state.pc));
                    return s.show_trace_line();
                }
                if (stop.reason != StopReason::step_limit || s.ended_) {
                    return s.report(stop, Session::Purpose::run, budget);
                }
            }
            if (done >= budget) {
                Stop stop;
                stop.reason = StopReason::step_limit;
                stop.pc = state.pc;
                return s.report(stop, Session::Purpose::run, budget);
            }
        }
    }

    static void do_until(Session& s, const Args& a) {
        const std::uint16_t target = a.address(0);
        if (!s.can_run()) return;
        const std::uint64_t budget = s.budget();
        const Stop stop = s.run(budget, target);
        const bool arrived = stop.reason == StopReason::breakpoint && stop.pc == target;
        s.report(stop, arrived ? Session::Purpose::until : Session::Purpose::run, budget);
    }

    static void do_continue(Session& s, const Args&) {
        if (!s.can_run()) return;
        const std::uint64_t budget = s.budget();
        s.report(s.run(budget), Session::Purpose::run, budget);
    }

    static void do_limit(Session& s, const Args& a) {
        if (a.has(0)) s.limit_ = a.count(0);
        s.line(s.limit_ == 0 ? "limit: none" : "limit: " + instructions(s.limit_));
    }
};

std::span<const CommandRow> control_commands() {
    using C = ControlCommands;
    // clang-format off
    static const CommandRow rows[] = {
        {"step", "s si stepi", {{{ArgKind::count, "N", true, false, 1}}},
         "step [N]", "execute N instructions (1)", C::do_step, command_flag::repeats},
        {"next", "n ni nexti", {},
         "next", "one instruction, a CALL or CAL with its whole subroutine", C::do_next,
         command_flag::repeats},
        {"finish", "fin", {},
         "finish", "run until the current subroutine returns", C::do_finish},
        {"until", "u adv advance", {{{ArgKind::address, "ADDR"}}},
         "until ADDR", "run until pc reaches ADDR", C::do_until},
        {"continue", "c cont fg", {},
         "continue", "run until a breakpoint, a watch, the limit or the end", C::do_continue},
        {"limit", "", {{{ArgKind::count, "N", true}}},
         "limit [N]", "stop continue and the like after N instructions; limit 0: none",
         C::do_limit},
    };
    // clang-format on
    return rows;
}

}  // namespace tabdbg
