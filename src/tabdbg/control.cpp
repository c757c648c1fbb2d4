// Execution control: step, next, finish, until, continue and the limit of
// the commands that run on.
#include "tabdbg/session.hpp"
#include "tabdbg/text.hpp"

namespace tabdbg {

// Carries out the commands that run the program or show its call chain. Each handler gets
// arguments already parsed from its row in control_commands(), makes its call on the session's
// core and, where the program runs, passes the result to report(). The handlers keep no state of
// their own: the instruction limit and the point stopped at are asked of the core each time.
struct ControlCommands {
    // A missing N means 1. has(0) must be tested first, since Args::count() indexes the list
    // without a check.
    static std::uint64_t count(const Args& a) { return a.has(0) ? a.count(0) : 1; }
    static void do_step(Session& s, const Args& a) { s.report(s.core().step(count(a))); }
    static void do_stepi(Session& s, const Args& a) { s.report(s.core().stepi(count(a))); }
    static void do_next(Session& s, const Args& a) { s.report(s.core().next(count(a))); }
    static void do_nexti(Session& s, const Args& a) { s.report(s.core().nexti(count(a))); }
    static void do_finish(Session& s, const Args&) { s.report(s.core().finish()); }
    // LOC is not optional in this command's row, so the argument is read without has(0).
    static void do_until(Session& s, const Args& a) { s.report(s.core().until(a.address(0))); }

    // continue N: the point stopped at is passed over N-1 more times, as gdb does.
    static void do_continue(Session& s, const Args& a) {
        // Stays 0 for a plain "continue" and for "continue 1"; "continue 3" at a breakpoint makes
        // it 2.
        std::uint64_t ignore = 0;
        if (a.has(0) && a.count(0) > 1) {
            if (const std::optional<int> at = s.core().stopped_at()) {
                ignore = a.count(0) - 1;
                s.line("will ignore the next " + std::to_string(ignore) + " crossings of " +
                       std::to_string(*at));
            } else {
                s.warn("not stopped at a breakpoint or watch: the count is ignored");
            }
        }
        // Reached on every path: after the warning the program still runs, with ignore at 0.
        s.report(s.core().resume(ignore));
    }

    static void do_run(Session& s, const Args&) { s.report(s.core().run()); }
    static void do_start(Session& s, const Args&) { s.report(s.core().start()); }

    static void do_backtrace(Session& s, const Args&) {
        // One line a frame: level 0 at pc 2000 begins "#0  2000 in ", then come the symbol and
        // what line_text() gives for that pc.
        for (const tabrun::Frame& f : s.core().backtrace()) {
            std::string text(1, '#');
            text.append(std::to_string(f.level)).append("  ").append(hex4(f.pc));
            s.line(text.append(" in ").append(f.symbol).append(s.line_text(f.pc)));
        }
    }

    // With or without N, the line shown is read back from the core after any change. A limit of 0
    // is valid and means none.
    static void do_limit(Session& s, const Args& a) {
        if (a.has(0)) s.core().set_limit(a.count(0));
        const std::uint64_t limit = s.core().limit();
        s.line(limit == 0 ? "limit: none" : "limit: " + instructions(limit));
    }
};

// The rows are static because the returned span only points at them. A count's last field is its
// minimum: 1 for the steps and continue, while "limit" leaves it at 0 so that "limit 0" is
// accepted. Only step, stepi, next and nexti carry the repeats flag, so an empty line does not run
// the others again.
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
        {"continue", "c cont fg", {{{ArgKind::count, "N", true, false, 1}}},
         "continue [N]", "run until a breakpoint, a watch, the limit or the end; N: pass the "
         "point stopped at N-1 more times", C::do_continue},
        {"limit", "", {{{ArgKind::count, "N", true}}},
         "limit [N]", "stop continue and the like after N instructions; limit 0: none",
         C::do_limit},
    };
    // clang-format on
    return rows;
}

}  // namespace tabdbg
