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

// The length of a call at `op`, or 0 when it is no call: CALL and CAL, as
// the instruction table says.
int call_length(std::uint8_t op) {
    const tabrun::InstructionEntry& row = tabrun::instruction_table[op];
    const bool call =
        row.shape == tabrun::OperandShape::cal ||
        (row.shape == tabrun::OperandShape::target && std::strcmp(row.mnemonic, "CALL") == 0);
    return call ? row.length : 0;
}

struct ControlCommands {
    using Purpose = Session::Purpose;

    // One instruction, a CALL or CAL with its whole subroutine when
    // `over`: the stop, and whether the command may go on (nothing of the
    // user's stopped it, the program has not ended).
    static std::pair<Stop, bool> one(Session& s, bool over) {
        const tabrun::MachineState& state = s.machine_.state();
        const int length = over ? call_length(state.memory[state.pc]) : 0;
        if (length == 0) {
            const Stop stop = s.resume(1);
            return {stop, stop.reason == StopReason::step_limit && s.hit_ == nullptr && !s.ended_ &&
                              stop.steps == 1};
        }
        // Over the call: to its return address, at the same stack level.
        const auto target = static_cast<std::uint16_t>(state.pc + length);
        const std::uint8_t r = state.r;
        const std::uint64_t budget = s.budget();
        std::uint64_t done = 0;
        for (;;) {
            Stop stop = s.resume(budget - done, {target});
            done += stop.steps;
            stop.steps = done;
            const bool at_target = stop.reason == StopReason::breakpoint && stop.pc == target;
            // The same address deeper in a recursion: on to the level of the call.
            if (at_target && state.r != r && s.hit_ == nullptr && done < budget) continue;
            return {stop, at_target && s.hit_ == nullptr};
        }
    }

    // step, next, stepi and nexti: N source lines, or N instructions (by
    // instruction also where pc has no source line). A line is left when pc
    // reaches another line, or the first byte of its own again (a loop).
    static void steps(Session& s, const Args& a, bool over, bool by_line) {
        const std::uint64_t n = a.has(0) ? a.count(0) : 1;
        if (!s.can_run()) return;
        const tabrun::MachineState& state = s.machine_.state();
        for (std::uint64_t k = 0; k < n; ++k) {
            const tabrun::DebugLine* start = by_line ? s.line_at(state.pc) : nullptr;
            std::uint64_t taken = 0;
            for (;;) {
                const auto [stop, go_on] = one(s, over);
                // A run that went wrong (its trace file failed) ends the command.
                if (!go_on || s.failed_) {
                    return s.finish_command(
                        stop, stop.reason == StopReason::step_limit ? Purpose::step : Purpose::run,
                        n);
                }
                if (start == nullptr) break;
                const tabrun::DebugLine* now = s.line_at(state.pc);
                if (now != nullptr && (now != start || state.pc == now->address)) break;
                if (++taken >= s.budget() || s.interrupted_.load()) {
                    Stop limit;
                    limit.reason = s.interrupted_.exchange(false) ? StopReason::interrupted
                                                                  : StopReason::step_limit;
                    limit.pc = state.pc;
                    return s.finish_command(limit, Purpose::run, s.budget());
                }
            }
        }
        Stop done;
        done.pc = state.pc;
        s.finish_command(done, Purpose::step, n);
    }

    static void do_step(Session& s, const Args& a) { steps(s, a, false, true); }
    static void do_stepi(Session& s, const Args& a) { steps(s, a, false, false); }
    static void do_next(Session& s, const Args& a) { steps(s, a, true, true); }
    static void do_nexti(Session& s, const Args& a) { steps(s, a, true, false); }

    // finish: runs until the return address of the current frame has left
    // the stack, by RET or by a POP that drops it. The run stops at every
    // return address on the stack, of this frame and of those around it, so
    // that a routine that drops its own and returns into its caller's is
    // still seen; it goes on while the frame's address is on the stack.
    static void do_finish(Session& s, const Args&) {
        const tabrun::MachineState& state = s.machine_.state();
        const std::uint8_t r = state.r;
        const auto depth = static_cast<std::uint8_t>(s.base_r_ - r);
        if (depth < 2) {
            return s.error(
                "\"finish\" has no frame to return to: the program is at its "
                "outermost level");
        }
        if (!s.can_run()) return;
        std::vector<std::uint16_t> returns;
        for (unsigned k = 0; k + 1 < depth; ++k) {
            returns.push_back(
                static_cast<std::uint16_t>(state.iram[static_cast<std::uint8_t>(r + k)] |
                                           state.iram[static_cast<std::uint8_t>(r + k + 1)] << 8));
        }
        const std::uint64_t budget = s.budget();
        std::uint64_t done = 0;
        for (;;) {
            Stop stop = s.resume(budget - done, returns);
            done += stop.steps;
            stop.steps = done;
            const bool at_return =
                stop.reason == StopReason::breakpoint && s.hit_ == nullptr &&
                std::find(returns.begin(), returns.end(), stop.pc) != returns.end();
            // The stack wraps within internal RAM: above is a signed distance.
            const bool left = static_cast<std::int8_t>(state.r - r) >= 2;
            if (at_return && !left && done < budget) continue;
            return s.finish_command(stop, at_return ? Purpose::finish : Purpose::run, budget);
        }
    }

    static void do_until(Session& s, const Args& a) {
        const std::uint16_t target = a.address(0);
        if (!s.can_run()) return;
        const std::uint64_t budget = s.budget();
        const Stop stop = s.resume(budget, {target});
        const bool arrived = stop.reason == StopReason::breakpoint && stop.pc == target;
        s.finish_command(stop, arrived ? Purpose::until : Purpose::run, budget);
    }

    static void do_continue(Session& s, const Args&) {
        if (!s.can_run()) return;
        s.finish_command(s.resume(s.budget()), Purpose::run, s.budget());
    }

    // run and start: the program loaded again as the command line loaded
    // it; breakpoints, watches, displays and the limit stay.
    static bool reload(Session& s) {
        if (!s.reload_) {
            s.error("this session cannot load the program again");
            return false;
        }
        if (const std::optional<std::string> failure = s.reload_()) {
            s.error(*failure);
            return false;
        }
        if (s.total_steps_ < s.max_steps_) s.ended_ = false;
        s.status_ = 0;
        s.base_r_ = s.machine_.state().r;
        s.label_count_ = static_cast<std::size_t>(-1);
        s.refresh_symbols();
        s.indexed_info_ = nullptr;  // the lines were loaded again
        s.points_changed();
        return s.can_run();
    }

    static void do_run(Session& s, const Args&) {
        if (!reload(s)) return;
        s.finish_command(s.resume(s.budget()), Purpose::run, s.budget());
    }

    static void do_start(Session& s, const Args&) {
        if (!reload(s)) return;
        Stop stop;
        stop.pc = s.machine_.state().pc;
        s.report(stop, Purpose::start, 0);
    }

    // The call chain from the stack: each pair of bytes on it that is the
    // address after a CALL or CAL is a return address.
    static void do_backtrace(Session& s, const Args&) {
        const tabrun::MachineState& state = s.machine_.state();
        s.line("#0  " + hex4(state.pc) + " in " + s.where(state.pc) + s.line_text(state.pc));
        const auto depth = static_cast<std::uint8_t>(s.base_r_ - state.r);
        int frame = 1;
        for (unsigned k = 0; k + 1 < depth;) {
            const auto at = static_cast<std::uint16_t>(
                state.iram[static_cast<std::uint8_t>(state.r + k)] |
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
            std::string text(1, '#');
            text.append(std::to_string(frame++)).append("  ").append(hex4(at));
            s.line(text.append(" in ").append(s.where(at)).append(s.line_text(at)));
            k += 2;
        }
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
        {"step", "s", {{{ArgKind::count, "N", true, false, 1}}},
         "step [N]", "N source lines (1), into calls; N instructions without source lines",
         C::do_step, command_flag::repeats},
        {"stepi", "si", {{{ArgKind::count, "N", true, false, 1}}},
         "stepi [N]", "execute N instructions (1)", C::do_stepi, command_flag::repeats},
        {"next", "n", {{{ArgKind::count, "N", true, false, 1}}},
         "next [N]", "N source lines (1), a CALL or CAL with its whole subroutine",
         C::do_next, command_flag::repeats},
        {"nexti", "ni", {{{ArgKind::count, "N", true, false, 1}}},
         "nexti [N]", "N instructions, a CALL or CAL with its whole subroutine", C::do_nexti,
         command_flag::repeats},
        {"finish", "fin", {},
         "finish", "run until the current subroutine returns", C::do_finish},
        {"until", "u adv advance", {{{ArgKind::location, "LOC"}}},
         "until LOC", "run until pc reaches LOC", C::do_until},
        {"run", "r", {},
         "run", "load the program again as the command line did, and continue", C::do_run},
        {"start", "", {},
         "start", "load the program again and stop at its first instruction", C::do_start},
        {"backtrace", "bt where", {},
         "backtrace", "the call chain, from the return addresses on the stack", C::do_backtrace},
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
