// Running backwards: the recording of the run, the reverse commands that
// walk it back, checkpoints and snapshot files. The machine reaches an
// earlier instruction by restoring the nearest snapshot of the recording and
// executing forward from it with the recorded inputs, so a stop reached
// backwards prints what a forward run stopping there prints.
#include <algorithm>

#include "tabdbg/session.hpp"
#include "tabdbg/text.hpp"

namespace tabdbg {

using tabrun::Stop;
using tabrun::StopReason;

namespace {

std::string mib(std::size_t bytes) {
    const std::size_t tenths = (bytes * 10 + (std::size_t{1} << 19)) >> 20;
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " MiB";
}

}  // namespace

void Session::start_recording(const tabrun::RecorderOptions& options) {
    record_options_ = options;
    recorder_ = std::make_unique<tabrun::Recorder>(machine_, options);
    steps_before_recording_ = total_steps_;
    ended_at_history_end_ = false;
    ++history_number_;
}

std::string Session::prompt() const {
    if (recorder_ == nullptr || !recorder_->in_past()) return "(tabdbg) ";
    return "(tabdbg: past, at " + std::to_string(recorder_->position()) + " of " +
           std::to_string(recorder_->end()) + ") ";
}

struct ReverseCommands {
    static bool recording(Session& s) {
        if (s.recorder_ != nullptr) return true;
        s.error("the run is not recorded; \"record\" starts a recording");
        return false;
    }

    // The session as the machine now stands at `position` of the history:
    // the program has ended only at the end of a history that ended, and the
    // trace options stay those the user set.
    static void arrived(Session& s, std::uint16_t trace_flags) {
        tabrun::Recorder& r = *s.recorder_;
        s.total_steps_ = s.steps_before_recording_ + r.position();
        s.ended_ = r.position() == r.end() && s.ended_at_history_end_;
        s.machine_.state().trace_flags = trace_flags;
    }

    static void at_start(Session& s) {
        s.line("no more history: the recording starts here");
        s.show_location();
    }

    // Searches back with the user's points and `extra` as breakpoints; a
    // stop counts at a user's point whose condition holds, or when `accept`
    // holds.
    static std::optional<Stop> search(Session& s, const tabrun::Breakpoints* extra,
                                      const tabrun::Recorder::Accept& accept) {
        tabrun::RunLimits limits = s.point_limits();
        if (extra != nullptr) {
            for (std::uint32_t a = 0; a < tabrun::memory_size; ++a) {
                if (extra->contains(static_cast<std::uint16_t>(a)))
                    limits.breakpoints.set(static_cast<std::uint16_t>(a));
            }
        }
        const std::uint16_t flags = s.machine_.state().trace_flags;
        s.running_.store(true);
        if (s.interrupted_.load() || s.leaving_.load()) s.machine_.interrupt();
        // A point counts where its condition holds, a watch's over the
        // access that tripped it; a dprintf, which prints and goes on
        // forward, does not stop a search.
        const std::optional<Stop> stop = s.recorder_->reverse(limits, [&](const Stop& at) {
            Session::Point* p = nullptr;
            if (at.reason == StopReason::watch && at.watch < s.watch_numbers_.size()) {
                p = s.find_point(s.watch_numbers_[at.watch]);
            } else if (at.reason == StopReason::breakpoint) {
                p = s.point_at(at.pc);
            }
            if (p != nullptr && p->kind != Session::Point::Kind::dprintf) {
                AccessValues access;
                if (p->is_watch()) access = s.access_values(*p, at);
                if (s.condition_holds(*p, p->is_watch() ? &access : nullptr)) return true;
            }
            return accept && accept(at);
        });
        s.running_.store(false);
        s.interrupted_.store(false);
        arrived(s, flags);
        return stop;
    }

    static void step_back(Session& s, std::uint64_t n) {
        tabrun::Recorder& r = *s.recorder_;
        if (r.position() == r.first()) return at_start(s);
        const std::uint64_t from = r.position();
        const std::uint64_t target = from - std::min(n, from - r.first());
        const std::uint16_t flags = s.machine_.state().trace_flags;
        if (n == 1) {
            r.seek(target);
            arrived(s, flags);
            Stop stop;
            stop.reason = StopReason::step_limit;
            return s.report(stop, Session::Purpose::step, n);
        }
        // N instructions back, or the most recent point on the way, as a
        // forward step of N stops at one.
        const std::optional<Stop> stop =
            search(s, nullptr, [&](const Stop&) { return r.position() >= target; });
        if (stop && r.position() >= target) return s.report(*stop, Session::Purpose::run, n);
        r.seek(target);
        arrived(s, flags);
        if (n > from - r.first()) return at_start(s);
        Stop done;
        done.reason = StopReason::step_limit;
        s.report(done, Session::Purpose::step, n);
    }

    // Where a forward step or next stops: the most recent position before
    // `from` at which a step from an earlier line would have stopped, pc
    // reaching another line or the first byte of its own again, with the
    // instructions of a call taken as one when `over`. Found by replaying a
    // stretch of history before `from`, twice as long each time the stretch
    // does not show it; nothing when the history before `from` has no line.
    static std::optional<std::uint64_t> line_start_before(Session& s, std::uint64_t from,
                                                          bool over) {
        tabrun::Recorder& r = *s.recorder_;
        const tabrun::MachineState& state = s.machine_.state();
        const std::uint8_t level = state.r;
        struct Place {
            std::uint16_t pc;
            std::uint8_t r;
        };
        for (std::uint64_t stretch = 64;; stretch *= 2) {
            const std::uint64_t begin = from - std::min(stretch, from - r.first());
            const bool whole = begin == r.first();
            r.seek(begin);
            tabrun::RunLimits one;
            one.max_steps = 1;
            one.interruptible = false;
            one.recorder = &r;
            std::optional<std::uint64_t> found;
            std::uint8_t found_r = 0;
            bool sure = false;  // whether the line before `found` is known
            const tabrun::DebugLine* last = nullptr;
            bool seen = false;    // whether `last` is known
            bool inside = false;  // in a call stepped over, which returns to `back`
            Place back{0, 0};
            for (std::uint64_t p = begin; p < from; ++p) {
                const Place at{state.pc, state.r};
                if (inside && at.pc == back.pc && at.r == back.r) inside = false;
                if (!inside) {
                    if (const tabrun::DebugLine* now = s.line_at(at.pc)) {
                        if (now != last || at.pc == now->address) {
                            found = p;
                            found_r = at.r;
                            sure = seen || at.pc == now->address || whole;
                        }
                        last = now;
                        seen = true;
                    }
                    const int length = over ? call_length(state.memory[at.pc]) : 0;
                    if (length != 0) {
                        inside = true;
                        back = Place{static_cast<std::uint16_t>(at.pc + length), at.r};
                    }
                }
                s.machine_.run(one);
            }
            // A stop deeper than `from` may lie inside a call made before
            // the stretch began.
            const bool deeper = over && found && static_cast<std::int8_t>(level - found_r) >= 2;
            r.seek(from);
            if (whole || (found && sure && !deeper)) return found;
        }
    }

    // Back one source line, or `next`'s line over calls: to the beginning
    // of the previous line, or to a user's point on the way.
    static void lines_back(Session& s, std::uint64_t n, bool over) {
        tabrun::Recorder& r = *s.recorder_;
        const tabrun::MachineState& state = s.machine_.state();
        for (std::uint64_t k = 0; k < n; ++k) {
            if (r.position() == r.first()) return at_start(s);
            const std::uint16_t flags = state.trace_flags;
            const std::optional<std::uint64_t> target = line_start_before(s, r.position(), over);
            if (!target) {
                r.seek(r.first());
                arrived(s, flags);
                return at_start(s);
            }
            const std::uint64_t from = r.position();
            r.seek(*target);
            tabrun::Breakpoints there;
            there.set(state.pc);
            r.seek(from);
            // Back to it with the user's points, which stop on the way.
            const std::optional<Stop> stop =
                search(s, &there, [&](const Stop&) { return r.position() == *target; });
            if (!stop) return at_start(s);
            const bool plain = r.position() == *target && stop->reason == StopReason::breakpoint &&
                               !s.breakpoint_at(stop->pc);
            if (!plain) return s.report(*stop, Session::Purpose::run, n);
        }
        Stop done;
        done.reason = StopReason::step_limit;
        s.report(done, Session::Purpose::step, n);
    }

    // By source line where pc has one, else by instruction.
    static bool by_line(Session& s) {
        return s.source() != nullptr && s.line_at(s.machine_.state().pc) != nullptr;
    }

    static void do_reverse_stepi(Session& s, const Args& a) {
        if (!recording(s)) return;
        step_back(s, a.has(0) ? a.count(0) : 1);
    }

    static void do_reverse_step(Session& s, const Args& a) {
        if (!recording(s)) return;
        if (by_line(s)) return lines_back(s, a.has(0) ? a.count(0) : 1, false);
        step_back(s, a.has(0) ? a.count(0) : 1);
    }

    // Without source lines: back over one instruction; when that
    // instruction was the RET of a subroutine returning to here, back over
    // the whole call to its CALL.
    static void do_reverse_next(Session& s, const Args& a) {
        if (!recording(s)) return;
        if (by_line(s)) return lines_back(s, a.has(0) ? a.count(0) : 1, true);
        tabrun::Recorder& r = *s.recorder_;
        const tabrun::MachineState& state = s.machine_.state();
        const std::uint64_t times = a.has(0) ? a.count(0) : 1;
        for (std::uint64_t i = 0; i < times; ++i) {
            if (r.position() == r.first()) return at_start(s);
            const std::uint16_t pc = state.pc;
            const std::uint8_t level = state.r;
            const std::uint16_t flags = state.trace_flags;
            r.seek(r.position() - 1);
            arrived(s, flags);
            // The stack grows downward: a RET undone stands deeper than pc.
            const bool returned = state.memory[state.pc] == opcode_ret &&
                                  static_cast<std::int8_t>(level - state.r) > 0;
            if (!returned) continue;
            tabrun::Breakpoints calls;
            for (const std::uint16_t length : {2, 3})
                calls.set(static_cast<std::uint16_t>(pc - length));
            const std::optional<Stop> stop = search(s, &calls, [&](const Stop& at) {
                return static_cast<std::uint16_t>(at.pc + call_length(state.memory[at.pc])) == pc &&
                       state.r == level;
            });
            if (!stop) return at_start(s);
            const bool the_call =
                stop->reason == StopReason::breakpoint &&
                static_cast<std::uint16_t>(stop->pc + call_length(state.memory[stop->pc])) == pc &&
                state.r == level;
            if (!the_call) return s.report(*stop, Session::Purpose::run, times);
        }
        Stop done;
        done.reason = StopReason::step_limit;
        s.report(done, Session::Purpose::step, times);
    }

    // Back to the call that entered the subroutine the machine stands in:
    // the most recent call made from a stack level above the present one.
    static void do_reverse_finish(Session& s, const Args&) {
        if (!recording(s)) return;
        tabrun::Recorder& r = *s.recorder_;
        if (r.position() == r.first()) return at_start(s);
        const tabrun::MachineState& state = s.machine_.state();
        const std::uint8_t level = state.r;
        tabrun::Breakpoints calls;
        for (std::uint32_t a = 0; a < tabrun::memory_size; ++a) {
            if (call_length(state.memory[a]) != 0) calls.set(static_cast<std::uint16_t>(a));
        }
        const std::optional<Stop> stop = search(s, &calls, [&](const Stop& at) {
            return call_length(state.memory[at.pc]) != 0 &&
                   static_cast<std::int8_t>(state.r - level) >= 2;
        });
        if (!stop) return at_start(s);
        if (stop->reason == StopReason::breakpoint && !s.breakpoint_at(stop->pc)) {
            s.line("called from " + s.where(stop->pc));
            return s.show_location();
        }
        s.report(*stop, Session::Purpose::run, 0);
    }

    static void do_reverse_continue(Session& s, const Args&) {
        if (!recording(s)) return;
        if (s.recorder_->position() == s.recorder_->first()) return at_start(s);
        const std::optional<Stop> stop = search(s, nullptr, {});
        if (!stop) return at_start(s);
        s.report(*stop, Session::Purpose::run, 0);
    }

    static void do_goto(Session& s, const Args& a) {
        if (!recording(s)) return;
        tabrun::Recorder& r = *s.recorder_;
        const std::uint64_t n = a.count(0);
        if (n < r.first() || n > r.end()) {
            return s.error("instruction " + std::to_string(n) + " is not in the history (" +
                           std::to_string(r.first()) + " to " + std::to_string(r.end()) + ")");
        }
        const std::uint16_t flags = s.machine_.state().trace_flags;
        r.seek(n);
        arrived(s, flags);
        s.line("at instruction " + std::to_string(n));
        s.show_location();
    }

    static void do_record(Session& s, const Args& a) {
        if (a.has(0)) {
            if (lower(a.text(0)) != "stop") return s.error("\"record\" takes nothing or \"stop\"");
            if (s.recorder_ == nullptr) return s.error("the run is not recorded");
            // The machine stays where it stands; the recorded future is gone.
            s.recorder_.reset();
            return s.line("recording stopped; the history is forgotten");
        }
        if (s.recorder_ != nullptr) return s.error("the run is already recorded");
        s.start_recording(s.record_options_);
        s.line("recording from instruction " + std::to_string(s.total_steps_));
    }

    static void do_info_record(Session& s, const Args&) {
        if (s.recorder_ == nullptr) return s.line("not recording");
        const tabrun::Recorder& r = *s.recorder_;
        s.line("history: instructions " + std::to_string(r.first()) + " to " +
               std::to_string(r.end()) + ", at " + std::to_string(r.position()) +
               (r.in_past() ? " (in the past)" : ""));
        s.line("memory: " + mib(r.memory_used()) + " of " + mib(r.options().memory_limit) +
               ", a snapshot every " + std::to_string(r.options().interval) + " instructions");
    }

    static void do_checkpoint(Session& s, const Args&) {
        const std::uint64_t position = s.recorder_ != nullptr ? s.recorder_->position() : 0;
        s.checkpoints_.push_back({s.next_checkpoint_++, s.machine_.snapshot(), s.history_number_,
                                  position, s.total_steps_});
        s.line("checkpoint " + std::to_string(s.checkpoints_.back().number) + " at " +
               s.where(s.machine_.state().pc));
    }

    static void do_restart(Session& s, const Args& a) {
        const auto c = std::find_if(s.checkpoints_.begin(), s.checkpoints_.end(),
                                    [&](const Session::Checkpoint& k) {
                                        return static_cast<std::uint64_t>(k.number) == a.count(0);
                                    });
        if (c == s.checkpoints_.end()) return s.error("no checkpoint " + a.text(0));
        const std::uint16_t flags = s.machine_.state().trace_flags;
        tabrun::Recorder* r = s.recorder_.get();
        if (r != nullptr && c->history == s.history_number_ && c->position >= r->first() &&
            c->position <= r->end()) {
            // Still in the recorded history: go there, keeping the future.
            r->seek(c->position);
            arrived(s, flags);
        } else {
            s.machine_.restore(c->snapshot);
            s.machine_.state().trace_flags = flags;
            s.total_steps_ = c->total_steps;
            s.ended_ = false;
            s.state_changed();
        }
        s.line("checkpoint " + std::to_string(c->number) + " restored");
        s.show_location();
    }

    static void do_info_checkpoints(Session& s, const Args&) {
        if (s.checkpoints_.empty()) return s.line("no checkpoints");
        for (const Session::Checkpoint& c : s.checkpoints_) {
            s.line(std::to_string(c.number) + "  instruction " + std::to_string(c.total_steps) +
                   "  at " + s.where(c.snapshot.processor.pc));
        }
    }

    static void do_dump_state(Session& s, const Args& a) {
        const std::string error = s.machine_.save_state(a.text(0));
        if (!error.empty()) return s.error(error);
        s.line("state saved to '" + a.text(0) + "'");
    }

    static void do_restore_state(Session& s, const Args& a) {
        const std::uint16_t flags = s.machine_.state().trace_flags;
        const std::string error = s.machine_.load_state(a.text(0));
        if (!error.empty()) return s.error(error);
        s.machine_.state().trace_flags = flags;
        s.ended_ = false;
        s.state_changed();
        s.line("state restored from '" + a.text(0) + "'");
        s.show_location();
    }
};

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
