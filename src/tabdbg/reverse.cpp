// Running backwards: the recording of the run, the reverse commands that
// walk it back, checkpoints and snapshot files, on the core's motions; a
// stop reached backwards prints what a forward run stopping there prints.

#include "tabdbg/session.hpp"
#include "tabdbg/text.hpp"

namespace tabdbg {

namespace {

std::string mib(std::size_t bytes) {
    const std::size_t tenths = (bytes * 10 + (std::size_t{1} << 19)) >> 20;
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " MiB";
}

}  // namespace

// Handlers for the rows of reverse_commands. Each relies on what its row declares: do_goto and
// do_restart read argument 0 without asking has(0) because their rows make N required. The motions
// pass their result straight to Session::report, which prints the error of a refused motion as
// well as the stop of a good one, so no handler tests it here.
struct ReverseCommands {
    // An N left out counts as 1, so a bare "rs" goes back one line.
    static std::uint64_t count(const Args& a) { return a.has(0) ? a.count(0) : 1; }
    static void do_reverse_stepi(Session& s, const Args& a) {
        s.report(s.core().reverse_stepi(count(a)));
    }
    static void do_reverse_step(Session& s, const Args& a) {
        s.report(s.core().reverse_step(count(a)));
    }
    static void do_reverse_next(Session& s, const Args& a) {
        s.report(s.core().reverse_next(count(a)));
    }
    static void do_reverse_finish(Session& s, const Args&) { s.report(s.core().reverse_finish()); }
    static void do_reverse_continue(Session& s, const Args&) {
        s.report(s.core().reverse_continue());
    }
    static void do_goto(Session& s, const Args& a) { s.report(s.core().go_to(a.count(0))); }

    static void do_record(Session& s, const Args& a) {
        tabrun::Debugger& d = s.core();
        if (a.has(0)) {
            // The row accepts any word here, so the check for "stop" is made by hand, in either
            // case of letters.
            if (lower(a.text(0)) != "stop") return s.error("\"record\" takes nothing or \"stop\"");
            if (!d.recording()) return s.error("the run is not recorded");
            // The machine stays where it stands; the recorded future is gone.
            d.stop_recording();
            return s.line("recording stopped; the history is forgotten");
        }
        if (d.recording()) return s.error("the run is already recorded");
        d.start_recording();
        s.line("recording from instruction " + std::to_string(d.steps()));
    }

    static void do_info_record(Session& s, const Args&) {
        const tabrun::RecordingInfo r = s.core().recording_info();
        if (!r.recording) return s.line("not recording");
        // With first 100, end 5000 and position 1200 this prints "history: instructions 100 to
        // 5000, at 1200 (in the past)".
        s.line("history: instructions " + std::to_string(r.first) + " to " + std::to_string(r.end) +
               ", at " + std::to_string(r.position) + (r.in_past ? " (in the past)" : ""));
        s.line("memory: " + mib(r.memory_used) + " of " + mib(r.memory_limit) +
               ", a snapshot every " + std::to_string(r.interval) + " instructions");
    }

    static void do_checkpoint(Session& s, const Args&) {
        // The number printed is the one that "restart" takes and "info checkpoints" lists.
        const int number = s.core().checkpoint();
        s.line("checkpoint " + std::to_string(number) + " at " + s.where(s.machine().state().pc));
    }

    static void do_restart(Session& s, const Args& a) {
        // The bound keeps the cast below in the range of a 32-bit int. Without it 4294967297 would
        // narrow to 1 and restart the wrong checkpoint. A smaller number with no checkpoint behind
        // it is left to the core to answer.
        if (a.count(0) > 1000000000) return s.error("no checkpoint " + a.text(0));
        s.report(s.core().restart(static_cast<int>(a.count(0))));
    }

    static void do_info_checkpoints(Session& s, const Args&) {
        const std::vector<tabrun::CheckpointInfo> list = s.core().checkpoints();
        if (list.empty()) return s.line("no checkpoints");
        for (const tabrun::CheckpointInfo& c : list) {
            s.line(std::to_string(c.number) + "  instruction " + std::to_string(c.position) +
                   "  at " + s.where(c.pc));
        }
    }

    static void do_dump_state(Session& s, const Args& a) {
        // save_state answers with an error text, and an empty one means the file was written.
        const std::string error = s.machine().save_state(a.text(0));
        if (!error.empty()) return s.error(error);
        s.line("state saved to '" + a.text(0) + "'");
    }

    static void do_restore_state(Session& s, const Args& a) {
        const tabrun::Result<std::size_t> done = s.core().restore_state(a.text(0));
        if (!done) return s.error(done.error);
        s.line("state restored from '" + a.text(0) + "'");
        // Restoring yields no StopEvent, so this does not go through report: the place is shown
        // directly, with no instruction given as just run, and the trace line is that of the
        // restored pc.
        s.show_location();
    }
};

// The table is static, so the span stays valid after the return. A row holds name, aliases,
// arguments, synopsis, help, handler and flags, in that order; the three stepping commands set the
// repeats flag and the others leave the flags at their default. A name with a space, such as "info
// record", belongs to a group, which "help info" finds by the text before the space.
std::span<const CommandRow> reverse_commands() {
    using R = ReverseCommands;
    // clang-format off
    static const CommandRow rows[] = {
        {"record", "rec", {{{ArgKind::word, "stop", true}}},
         "record [stop]", "record the run from here, so that it can run backwards; or stop",
         R::do_record},
        {"info record", "", {},
         "info record", "how far back the recorded history goes, and its memory",
         R::do_info_record},
        {"reverse-stepi", "rsi", {{{ArgKind::count, "N", true, false, 1}}},
         "reverse-stepi [N]", "go back N instructions (1)", R::do_reverse_stepi,
         command_flag::repeats},
        {"reverse-step", "rs", {{{ArgKind::count, "N", true, false, 1}}},
         "reverse-step [N]", "go back N source lines (1), into calls, as step goes forward", R::do_reverse_step,
         command_flag::repeats},
        {"reverse-next", "rn", {{{ArgKind::count, "N", true, false, 1}}},
         "reverse-next [N]", "go back N source lines (1), a whole call as one, as next does", R::do_reverse_next,
         command_flag::repeats},
        {"reverse-finish", "", {},
         "reverse-finish", "go back to the call of the current subroutine",
         R::do_reverse_finish},
        {"reverse-continue", "rc", {},
         "reverse-continue", "go back to the last breakpoint hit or watch, or the start",
         R::do_reverse_continue},
        {"goto", "", {{{ArgKind::count, "N"}}},
         "goto N", "go to instruction N of the recorded run", R::do_goto},
        {"checkpoint", "", {},
         "checkpoint", "keep the whole machine as it is now", R::do_checkpoint},
        {"restart", "", {{{ArgKind::count, "N", false, false, 1}}},
         "restart N", "return to checkpoint N", R::do_restart},
        {"info checkpoints", "", {},
         "info checkpoints", "the checkpoints taken", R::do_info_checkpoints},
        {"dump state", "", {{{ArgKind::file, "FILE"}}},
         "dump state FILE", "write the whole machine to a snapshot file", R::do_dump_state},
        {"restore state", "", {{{ArgKind::file, "FILE"}}},
         "restore state FILE", "load the whole machine from a snapshot file",
         R::do_restore_state},
    };
    // clang-format on
    return rows;
}

}  // namespace tabdbg
