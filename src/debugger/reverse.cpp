// The motions backward, through the recording: the machine reaches an
// earlier instruction by restoring the nearest snapshot and executing
// forward from it with the recorded inputs. Also goto, checkpoints and
// snapshot files.
#include <algorithm>

#include "debugger/internal.hpp"

namespace tabrun {

namespace {

Result<StopEvent> not_recorded() {
    return Result<StopEvent>::fail("the run is not recorded; \"record\" starts a recording");
}

}  // namespace

void Debugger::start_recording(const RecorderOptions& options) {
    record_options_ = options;
    recorder_ = std::make_unique<Recorder>(machine_, options);
    steps_before_recording_ = total_steps_;
    ended_at_history_end_ = false;
    ++history_number_;
}

void Debugger::stop_recording() { recorder_.reset(); }

RecordingInfo Debugger::recording_info() const {
    RecordingInfo info;
    info.memory_limit = record_options_.memory_limit;
    info.interval = record_options_.interval;
    if (recorder_ == nullptr) return info;
    info.recording = true;
    info.first = recorder_->first();
    info.end = recorder_->end();
    info.position = recorder_->position();
    info.in_past = recorder_->in_past();
    info.memory_used = recorder_->memory_used();
    info.memory_limit = recorder_->options().memory_limit;
    info.interval = recorder_->options().interval;
    info.start = steps_before_recording_;
    return info;
}

// The session as the machine now stands at the recorder's position: the
// program has ended only at the end of a history that ended, and the trace
// options stay those the user set.
void Debugger::Impl::arrived(Debugger& d, std::uint16_t trace_flags) {
    Recorder& r = *d.recorder_;
    d.total_steps_ = d.steps_before_recording_ + r.position();
    d.ended_ = r.position() == r.end() && d.ended_at_history_end_;
    d.machine_.state().trace_flags = trace_flags;
}

bool Debugger::Impl::by_line(const Debugger& d) {
    return d.source() != nullptr && d.debug_line_at(d.machine_.state().pc) != nullptr;
}

// Searches back with the user's points and `extra` as breakpoints; a stop
// counts at a user's point whose condition holds, or when `accept` holds.
std::optional<Stop> Debugger::Impl::search(Debugger& d, const Breakpoints* extra,
                                           const Recorder::Accept& accept) {
    set_extra(d, {});
    prepare_limits(d);
    RunLimits limits;
    limits.breakpoints = d.limits_.breakpoints;
    limits.watches = d.limits_.watches;
    if (extra != nullptr) {
        for (std::uint32_t a = 0; a < memory_size; ++a) {
            if (extra->contains(static_cast<std::uint16_t>(a)))
                limits.breakpoints.set(static_cast<std::uint16_t>(a));
        }
    }
    const std::uint16_t flags = d.machine_.state().trace_flags;
    d.running_.store(true);
    if (d.interrupted_.load() || d.leaving_.load()) d.machine_.interrupt();
    // A point counts where its condition holds, a watch's over the access
    // that tripped it; a dprintf, which prints and goes on forward, does
    // not stop a search.
    const std::optional<Stop> stop = d.recorder_->reverse(limits, [&](const Stop& at) {
        Point* p = nullptr;
        if (at.reason == StopReason::watch && at.watch < d.watch_numbers_.size()) {
            p = find(d, d.watch_numbers_[at.watch]);
        } else if (at.reason == StopReason::breakpoint) {
            p = point_at(d, at.pc);
        }
        if (p != nullptr && p->kind != PointKind::dprintf) {
            AccessValues access;
            if (p->is_watch()) access = access_values(d, *p, at);
            if (condition_holds(d, *p, p->is_watch() ? &access : nullptr)) return true;
        }
        return accept && accept(at);
    });
    d.running_.store(false);
    d.interrupted_.store(false);
    arrived(d, flags);
    return stop;
}

// The most recent stop of the user's points between `target` and `from`
// (target included, from not), found by executing that stretch forward
// once: the cost is its length, not the distance from the start of the
// history. The machine stands at the stop, or at `target` when there is none.
std::optional<Stop> Debugger::Impl::search_window(Debugger& d, std::uint64_t target,
                                                  std::uint64_t from) {
    Recorder& r = *d.recorder_;
    set_extra(d, {});
    prepare_limits(d);
    const std::uint16_t flags = d.machine_.state().trace_flags;
    const auto counts = [&](const Stop& at) {
        Point* p = nullptr;
        if (at.reason == StopReason::watch && at.watch < d.watch_numbers_.size()) {
            p = find(d, d.watch_numbers_[at.watch]);
        } else if (at.reason == StopReason::breakpoint) {
            p = point_at(d, at.pc);
        }
        if (p == nullptr || p->kind == PointKind::dprintf) return false;
        AccessValues access;
        if (p->is_watch()) access = access_values(d, *p, at);
        return condition_holds(d, *p, p->is_watch() ? &access : nullptr);
    };
    std::optional<Stop> found;
    std::uint64_t found_at = 0;
    if (!d.points_.empty()) {
        // A watch stop at `target` was made by the instruction before it.
        const std::uint64_t begin = target > r.first() ? target - 1 : target;
        r.seek(begin);
        if (begin == target) {
            Stop here;
            here.reason = StopReason::breakpoint;
            here.pc = d.machine_.state().pc;
            if (d.limits_.breakpoints.contains(here.pc) && counts(here)) {
                found = here;
                found_at = target;
            }
        }
        RunLimits& limits = d.limits_;
        limits.profile = nullptr;
        limits.recorder = &r;
        limits.interruptible = false;
        while (r.position() + 1 < from) {
            limits.max_steps = from - 1 - r.position();
            const Stop stop = d.machine_.run(limits);
            if (stop.reason != StopReason::breakpoint && stop.reason != StopReason::watch) break;
            if (r.position() >= target && counts(stop)) {
                found = stop;
                found_at = r.position();
            }
        }
        limits.interruptible = true;
    }
    r.seek(found ? found_at : target);
    arrived(d, flags);
    if (found) found->steps = from - found_at;
    return found;
}

Result<StopEvent> Debugger::Impl::step_back(Debugger& d, std::uint64_t n, Motion motion) {
    Recorder& r = *d.recorder_;
    if (r.position() == r.first()) return simple(d, StopCause::history_start, motion);
    const std::uint64_t from = r.position();
    const std::uint64_t target = from - std::min(n, from - r.first());
    const std::uint16_t flags = d.machine_.state().trace_flags;
    d.hits_.clear();
    if (n == 1) {
        r.seek(target);
        arrived(d, flags);
        return decide(d, make_stop(StopReason::step_limit), Purpose::step, n, motion);
    }
    // N instructions back, or the most recent point on the way, as a
    // forward step of N stops at one.
    if (const std::optional<Stop> stop = search_window(d, target, from)) {
        return decide(d, *stop, Purpose::run, n, motion);
    }
    if (n > from - r.first()) return simple(d, StopCause::history_start, motion);
    Stop done;
    done.reason = StopReason::step_limit;
    return decide(d, done, Purpose::step, n, motion);
}

// Where a forward step or next stops: the most recent position before
// `from` at which a step from an earlier line would have stopped, pc
// reaching another line or the first byte of its own again, with a call
// taken as one when `over` and the call has returned by `from` (a call that
// has not is one that `from` stands inside, whose lines count). Found by replaying a stretch of
// history before `from`, twice as long each time the stretch does not show it; nothing when the
// history before `from` has no line.
std::optional<std::uint64_t> Debugger::Impl::line_start_before(Debugger& d, std::uint64_t from,
                                                               bool over) {
    Recorder& r = *d.recorder_;
    const MachineState& state = d.machine_.state();
    const std::uint8_t level = state.r;
    struct Place {
        std::uint16_t pc;
        std::uint8_t r;
    };
    // What was known when a call began, to go back to once it returns.
    struct Found {
        std::optional<std::uint64_t> at;
        std::uint8_t r = 0;
        bool sure = false;  // whether the line before `at` is known
        const DebugLine* last = nullptr;
        bool seen = false;  // whether `last` is known
    };
    struct Call {
        Place back;
        Found before;
    };
    for (std::uint64_t stretch = 64;; stretch *= 2) {
        const std::uint64_t begin = from - std::min(stretch, from - r.first());
        const bool whole = begin == r.first();
        r.seek(begin);
        RunLimits one;
        one.max_steps = 1;
        one.interruptible = false;
        one.recorder = &r;
        Found f;
        std::vector<Call> calls;  // the calls made and not yet returned
        for (std::uint64_t p = begin; p < from; ++p) {
            const Place at{state.pc, state.r};
            // A return to a call's place ends it and every call inside it:
            // what they found lies inside the call, which a step takes as one.
            for (std::size_t k = calls.size(); k-- > 0;) {
                if (calls[k].back.pc == at.pc && calls[k].back.r == at.r) {
                    f = calls[k].before;
                    calls.resize(k);
                    break;
                }
            }
            if (const DebugLine* now = d.debug_line_at(at.pc)) {
                if (now != f.last || at.pc == now->address) {
                    f.at = p;
                    f.r = at.r;
                    f.sure = f.seen || at.pc == now->address || whole;
                }
                f.last = now;
                f.seen = true;
            }
            const int length = over ? call_length(state.memory[at.pc]) : 0;
            if (length != 0) {
                calls.push_back({Place{static_cast<std::uint16_t>(at.pc + length), at.r}, f});
            }
            d.machine_.run(one);
        }
        // A call that returns to `from` itself was stepped over as well.
        for (std::size_t k = calls.size(); k-- > 0;) {
            if (calls[k].back.pc == state.pc && calls[k].back.r == state.r) {
                f = calls[k].before;
                break;
            }
        }
        // A stop deeper than `from` may lie inside a call made before the
        // stretch began.
        const bool deeper = over && f.at && static_cast<std::int8_t>(level - f.r) >= 2;
        r.seek(from);
        if (whole || (f.at && f.sure && !deeper)) return f.at;
    }
}

// Back one source line, or `next`'s line over calls: to the beginning of
// the previous line, or to a user's point on the way.
Result<StopEvent> Debugger::Impl::lines_back(Debugger& d, std::uint64_t n, bool over,
                                             Motion motion) {
    Recorder& r = *d.recorder_;
    const MachineState& state = d.machine_.state();
    d.hits_.clear();
    for (std::uint64_t k = 0; k < n; ++k) {
        if (r.position() == r.first()) return simple(d, StopCause::history_start, motion);
        const std::uint16_t flags = state.trace_flags;
        const std::optional<std::uint64_t> target = line_start_before(d, r.position(), over);
        if (!target) {
            r.seek(r.first());
            arrived(d, flags);
            return simple(d, StopCause::history_start, motion);
        }
        const std::uint64_t from = r.position();
        r.seek(*target);
        Breakpoints there;
        there.set(state.pc);
        r.seek(from);
        // Back to it with the user's points, which stop on the way.
        const std::optional<Stop> stop =
            search(d, &there, [&](const Stop&) { return r.position() == *target; });
        if (!stop) return simple(d, StopCause::history_start, motion);
        const bool plain = r.position() == *target && stop->reason == StopReason::breakpoint &&
                           point_at(d, stop->pc) == nullptr;
        if (!plain) return decide(d, *stop, Purpose::run, n, motion);
    }
    Stop done;
    done.reason = StopReason::step_limit;
    return decide(d, done, Purpose::step, n, motion);
}

// Without source lines: back over one instruction; when that instruction
// was the RET of a subroutine returning to here, back over the whole call
// to its CALL.
Result<StopEvent> Debugger::Impl::calls_back(Debugger& d, std::uint64_t times, Motion motion) {
    Recorder& r = *d.recorder_;
    const MachineState& state = d.machine_.state();
    d.hits_.clear();
    for (std::uint64_t i = 0; i < times; ++i) {
        if (r.position() == r.first()) return simple(d, StopCause::history_start, motion);
        const std::uint16_t pc = state.pc;
        const std::uint8_t level = state.r;
        const std::uint16_t flags = state.trace_flags;
        r.seek(r.position() - 1);
        arrived(d, flags);
        // The stack grows downward: a RET undone stands deeper than pc.
        const bool returned =
            state.memory[state.pc] == opcode_ret && static_cast<std::int8_t>(level - state.r) > 0;
        if (!returned) continue;
        Breakpoints calls;
        for (const std::uint16_t length : {2, 3})
            calls.set(static_cast<std::uint16_t>(pc - length));
        const std::optional<Stop> stop = search(d, &calls, [&](const Stop& at) {
            return static_cast<std::uint16_t>(at.pc + call_length(state.memory[at.pc])) == pc &&
                   state.r == level;
        });
        if (!stop) return simple(d, StopCause::history_start, motion);
        const bool the_call =
            stop->reason == StopReason::breakpoint &&
            static_cast<std::uint16_t>(stop->pc + call_length(state.memory[stop->pc])) == pc &&
            state.r == level;
        if (!the_call) return decide(d, *stop, Purpose::run, times, motion);
    }
    Stop done;
    done.reason = StopReason::step_limit;
    return decide(d, done, Purpose::step, times, motion);
}

Result<StopEvent> Debugger::reverse_stepi(std::uint64_t n) {
    if (recorder_ == nullptr) return not_recorded();
    return Impl::step_back(*this, n, Motion::reverse_stepi);
}

Result<StopEvent> Debugger::reverse_nexti(std::uint64_t n) {
    if (recorder_ == nullptr) return not_recorded();
    return Impl::calls_back(*this, n, Motion::reverse_next);
}

Result<StopEvent> Debugger::reverse_step(std::uint64_t n) {
    if (recorder_ == nullptr) return not_recorded();
    if (Impl::by_line(*this)) return Impl::lines_back(*this, n, false, Motion::reverse_step);
    return Impl::step_back(*this, n, Motion::reverse_step);
}

Result<StopEvent> Debugger::reverse_next(std::uint64_t n) {
    if (recorder_ == nullptr) return not_recorded();
    if (Impl::by_line(*this)) return Impl::lines_back(*this, n, true, Motion::reverse_next);
    return Impl::calls_back(*this, n, Motion::reverse_next);
}

// The call that entered the frame the machine stands in at `from`: the most
// recent call that has not returned by then, found by replaying a stretch
// of history before `from`, twice as long each time the stretch has none.
std::optional<std::uint64_t> Debugger::Impl::frame_call_before(Debugger& d, std::uint64_t from) {
    Recorder& r = *d.recorder_;
    const MachineState& state = d.machine_.state();
    struct Call {
        std::uint16_t pc;  // where it returns to
        std::uint8_t r;
        std::uint64_t at;
    };
    for (std::uint64_t stretch = 256;; stretch *= 2) {
        const std::uint64_t begin = from - std::min(stretch, from - r.first());
        r.seek(begin);
        RunLimits one;
        one.max_steps = 1;
        one.interruptible = false;
        one.recorder = &r;
        std::vector<Call> calls;
        for (std::uint64_t p = begin; p < from; ++p) {
            for (std::size_t k = calls.size(); k-- > 0;) {
                if (calls[k].pc == state.pc && calls[k].r == state.r) {
                    calls.resize(k);
                    break;
                }
            }
            if (const int length = call_length(state.memory[state.pc]); length != 0) {
                calls.push_back({static_cast<std::uint16_t>(state.pc + length), state.r, p});
            }
            d.machine_.run(one);
        }
        for (std::size_t k = calls.size(); k-- > 0;) {
            if (calls[k].pc == state.pc && calls[k].r == state.r) {
                calls.resize(k);
                break;
            }
        }
        if (!calls.empty()) return calls.back().at;
        if (begin == r.first()) return std::nullopt;
    }
}

// Back to the call that entered the subroutine the machine stands in, or to
// a user's point on the way.
Result<StopEvent> Debugger::reverse_finish() {
    if (recorder_ == nullptr) return not_recorded();
    Recorder& r = *recorder_;
    hits_.clear();
    if (r.position() == r.first()) {
        return Impl::simple(*this, StopCause::history_start, Motion::reverse_finish);
    }
    const std::uint16_t flags = machine_.state().trace_flags;
    const std::uint64_t from = r.position();
    const std::optional<std::uint64_t> target = Impl::frame_call_before(*this, from);
    if (!target) {
        r.seek(r.first());
        Impl::arrived(*this, flags);
        return Impl::simple(*this, StopCause::history_start, Motion::reverse_finish);
    }
    r.seek(*target);
    Breakpoints there;
    there.set(machine_.state().pc);
    r.seek(from);
    const std::optional<Stop> stop =
        Impl::search(*this, &there, [&](const Stop&) { return r.position() == *target; });
    if (!stop) return Impl::simple(*this, StopCause::history_start, Motion::reverse_finish);
    if (r.position() == *target && stop->reason == StopReason::breakpoint &&
        Impl::point_at(*this, stop->pc) == nullptr) {
        StopEvent e = Impl::simple(*this, StopCause::called_from, Motion::reverse_finish);
        e.stop = *stop;
        return e;
    }
    return Impl::decide(*this, *stop, Purpose::run, 0, Motion::reverse_finish);
}

Result<StopEvent> Debugger::reverse_continue() {
    if (recorder_ == nullptr) return not_recorded();
    hits_.clear();
    if (recorder_->position() == recorder_->first()) {
        return Impl::simple(*this, StopCause::history_start, Motion::reverse_continue);
    }
    const std::optional<Stop> stop = Impl::search(*this, nullptr, {});
    if (!stop) return Impl::simple(*this, StopCause::history_start, Motion::reverse_continue);
    return Impl::decide(*this, *stop, Purpose::run, 0, Motion::reverse_continue);
}

Result<StopEvent> Debugger::go_to(std::uint64_t n) {
    if (recorder_ == nullptr) return not_recorded();
    Recorder& r = *recorder_;
    if (n < r.first() || n > r.end()) {
        return Result<StopEvent>::fail("instruction " + std::to_string(n) +
                                       " is not in the history (" + std::to_string(r.first()) +
                                       " to " + std::to_string(r.end()) + ")");
    }
    const std::uint16_t flags = machine_.state().trace_flags;
    r.seek(n);
    Impl::arrived(*this, flags);
    return Impl::simple(*this, StopCause::arrived, Motion::go_to, n);
}

int Debugger::checkpoint() {
    const std::uint64_t position = recorder_ != nullptr ? recorder_->position() : 0;
    checkpoints_.push_back(
        {next_checkpoint_++, machine_.snapshot(), history_number_, position, total_steps_});
    return checkpoints_.back().number;
}

std::vector<CheckpointInfo> Debugger::checkpoints() const {
    std::vector<CheckpointInfo> list;
    for (const Checkpoint& c : checkpoints_) {
        list.push_back({c.number, c.total_steps, c.snapshot.processor.pc});
    }
    return list;
}

Result<StopEvent> Debugger::restart(int number) {
    const auto c = std::find_if(checkpoints_.begin(), checkpoints_.end(),
                                [&](const Checkpoint& k) { return k.number == number; });
    if (c == checkpoints_.end()) {
        return Result<StopEvent>::fail("no checkpoint " + std::to_string(number));
    }
    const std::uint16_t flags = machine_.state().trace_flags;
    Recorder* r = recorder_.get();
    if (r != nullptr && c->history == history_number_ && c->position >= r->first() &&
        c->position <= r->end()) {
        // Still in the recorded history: go there, keeping the future.
        r->seek(c->position);
        Impl::arrived(*this, flags);
    } else {
        machine_.restore(c->snapshot);
        machine_.state().trace_flags = flags;
        total_steps_ = c->total_steps;
        ended_ = false;
        state_changed();
    }
    return Impl::simple(*this, StopCause::arrived, Motion::restart,
                        static_cast<std::uint64_t>(number));
}

// A checkpoint taken at or after where the machine was changed from outside
// no longer lies in the history, which forgets that future: it keeps its
// meaning through its snapshot alone.
void Debugger::Impl::forget_future_checkpoints(Debugger& d) {
    if (d.recorder_ == nullptr) return;
    for (Checkpoint& c : d.checkpoints_) {
        if (c.history == d.history_number_ && c.position >= d.recorder_->position()) c.history = 0;
    }
}

Result<std::size_t> Debugger::restore_state(const std::string& path) {
    const std::uint16_t flags = machine_.state().trace_flags;
    const std::string error = machine_.load_state(path);
    if (!error.empty()) return Result<std::size_t>::fail(error);
    machine_.state().trace_flags = flags;
    ended_ = false;
    state_changed();
    return {std::size_t{0}, {}};
}

}  // namespace tabrun
