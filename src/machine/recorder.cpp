/*
 * Records a machine's run so that it can go back to an earlier step and run forward to the same
 * states again. A live slice logs console bytes, output and the results of file services, with a
 * keyframe at each interval; a replayed slice takes them from the logs and notes a mismatch in
 * diverged_. position_, the log cursors and the machine's console count move together, and the
 * base counts tell how much each log has lost at its front. Below end_ a run replays; at end_ it
 * goes on live.
 */
#include "tabrun/recorder.hpp"

#include <algorithm>
#include <cstring>

#include "services/service_channel.hpp"
#include "tabrun/machine.hpp"

namespace tabrun {

namespace {

// The services whose result depends on files, or that write them: a replay
// takes their result from the log instead of performing them. The others
// depend on the machine alone and are performed again.
bool touches_files(std::uint8_t code) {
    switch (code) {
        case service::load_core:
        case service::load_hex:
        case service::save_binary:
        case service::save_hex:
        case service::file_size:
            return true;
        default:
            return false;
    }
}

// The runs of bytes of `after` that differ from `before`; runs closer than
// a few bytes are joined.
std::vector<std::pair<std::uint16_t, std::string>> changed_runs(const std::uint8_t* before,
                                                                const std::uint8_t* after) {
    // Eight equal bytes in a row end a run; a shorter gap is copied along with the run around it.
    constexpr std::uint32_t join = 8;
    std::vector<std::pair<std::uint16_t, std::string>> runs;
    std::uint32_t i = 0;
    while (i < memory_size) {
        if (before[i] == after[i]) {
            ++i;
            continue;
        }
        std::uint32_t end = i + 1;
        // Counts equal bytes in a row. With a difference at 10 and none after it, `same` reaches 8
        // at 18, and going back 7 gives an end of 11: the run is byte 10 alone. With another
        // difference at 15, the four equal bytes between are kept and the run is 10 to 15.
        for (std::uint32_t same = 0; end < memory_size && same < join; ++end) {
            same = before[end] == after[end] ? same + 1 : 0;
            if (same == join) {
                end -= join - 1;
                break;
            }
        }
        while (end > i && before[end - 1] == after[end - 1]) --end;
        runs.emplace_back(static_cast<std::uint16_t>(i),
                          std::string(reinterpret_cast<const char*>(after + i), end - i));
        i = end;
    }
    return runs;
}

// An estimate for the memory limit. The same sum must come out when an item is added and when it
// is removed, or memory_used_ drifts.
std::size_t labels_bytes(const std::vector<SymbolEntry>& labels) {
    std::size_t bytes = 0;
    for (const SymbolEntry& label : labels) bytes += sizeof label + label.name.size();
    return bytes;
}

}  // namespace

// What a recorded run prints: into the log, and on to the machine's output.
class Recorder::LogOutput : public Output {
  public:
    LogOutput(Recorder& recorder, Output& to) : recorder_(recorder), to_(to) {}

  protected:
    void deliver(const char* data, std::size_t size) override {
        // The log grows and the cursor moves before account, which may cut the front of this log
        // as far as a keyframe's output_at; the bytes just printed lie after that mark and stay.
        recorder_.output_log_.append(data, size);
        recorder_.output_cursor_ += size;
        recorder_.account(size);
        to_.write(std::string_view(data, size));
        to_.flush();
    }

  private:
    Recorder& recorder_;
    Output& to_;
};

// What a replayed run prints: compared with the log, and printed nowhere.
class Recorder::CheckOutput : public Output {
  public:
    explicit CheckOutput(Recorder& recorder) : recorder_(recorder) {}

  protected:
    void deliver(const char* data, std::size_t size) override {
        const std::string& log = recorder_.output_log_;
        const std::uint64_t at = recorder_.output_cursor_ - recorder_.output_base_;
        // The cursor is tested against the size first, because the subtraction would wrap around
        // for a cursor past the end of the log.
        if (at > log.size() || log.size() - at < size ||
            log.compare(static_cast<std::size_t>(at), size, data, size) != 0)
            recorder_.diverged_ = true;
        // Moves on after a mismatch too, so that it goes on counting what was printed.
        recorder_.output_cursor_ += size;
    }

  private:
    Recorder& recorder_;
};

// Asked when a record is logged and again when it is dropped; a logged record must not change, so
// that both sums agree.
std::size_t Recorder::ServiceRecord::bytes() const {
    std::size_t total = sizeof *this + answer.size() + labels_bytes(labels);
    for (const auto& run : writes) total += sizeof run + run.second.size();
    return total;
}

Recorder::Recorder(Machine& machine, const RecorderOptions& options)
    : machine_(machine), options_(options) {
    // With an interval of 0 a live slice would end where it began, and run would not get on.
    if (options_.interval == 0) options_.interval = 1;
    // Entry 0 of console_log_ is the byte read at this count, the machine's next one.
    console_base_ = machine.console_reads();
    take_keyframe();
}

// Defined where LogOutput and CheckOutput are complete types, which destroying the pointers to
// them needs.
Recorder::~Recorder() = default;

// The constructor takes a keyframe and no later step leaves the list empty, so front() is there.
std::uint64_t Recorder::first() const { return keyframes_.front().step; }

// The newest keyframe stays even when it is over the limit alone. No caller may keep a reference
// to the oldest keyframe across this call.
void Recorder::account(std::size_t bytes) {
    memory_used_ += bytes;
    while (memory_used_ > options_.memory_limit && keyframes_.size() > 1) drop_oldest();
}

void Recorder::take_keyframe() {
    // A keyframe at the same step is replaced, as after machine_changed, where the step is the
    // same but the state is not. It goes before `base` is chosen, so that the new one shares pages
    // with its true predecessor.
    if (!keyframes_.empty() && keyframes_.back().step == position_) {
        memory_used_ -= keyframes_.back().own_bytes;
        keyframes_.pop_back();
    }
    Keyframe keyframe;
    keyframe.step = position_;
    const Snapshot* base = keyframes_.empty() ? nullptr : &keyframes_.back().snapshot;
    take_snapshot(keyframe.snapshot, machine_.state_, *machine_.services_, machine_.labels_,
                  *machine_.loaded_, machine_.console_reads_, base);
    // Counts the labels and the pages that differ from the previous keyframe's; without a previous
    // one all pages count.
    std::size_t own = sizeof keyframe + labels_bytes(keyframe.snapshot.labels);
    for (std::size_t i = 0; i < snapshot_page_count; ++i) {
        if (base == nullptr || base->pages[i] != keyframe.snapshot.pages[i])
            own += snapshot_page_size;
    }
    keyframe.own_bytes = own;
    keyframe.output_at = output_cursor_;
    keyframe.service_at = service_cursor_;
    keyframes_.push_back(std::move(keyframe));
    account(own);
}

// The pages the second keyframe shared with the first are its own from now
// on; the logs before it are no longer needed.
void Recorder::drop_oldest() {
    // Say the oldest owns 32 pages and shares 30 with the next: the total falls by its own bytes
    // and rises by 30 pages, now counted to the next. Both references must hold until pop_front at
    // the end.
    const Keyframe& gone = keyframes_[0];
    Keyframe& next = keyframes_[1];
    std::size_t shared = 0;
    for (std::size_t i = 0; i < snapshot_page_count; ++i) {
        if (gone.snapshot.pages[i] == next.snapshot.pages[i]) shared += snapshot_page_size;
    }
    memory_used_ -= gone.own_bytes;
    memory_used_ += shared;
    next.own_bytes += shared;

    const auto console_drop = static_cast<std::size_t>(next.snapshot.console_reads - console_base_);
    console_log_.erase(console_log_.begin(),
                       console_log_.begin() + static_cast<std::ptrdiff_t>(console_drop));
    console_base_ += console_drop;
    memory_used_ -= console_drop * sizeof(std::int16_t);
    const auto output_drop = static_cast<std::size_t>(next.output_at - output_base_);
    output_log_.erase(0, output_drop);
    output_base_ += output_drop;
    memory_used_ -= output_drop;
    // Records differ in size, so they go one by one, up to the first that a replay from the next
    // keyframe asks for.
    while (service_base_ < next.service_at) {
        memory_used_ -= services_.front().bytes();
        services_.pop_front();
        ++service_base_;
    }
    keyframes_.pop_front();
}

// The last keyframe at or before `step`: with keyframes at 0, 1000 and 2000, both 1000 and 1999
// give 1000. `step` must not lie before first(), or no entry precedes `after`.
const Recorder::Keyframe& Recorder::keyframe_before(std::uint64_t step) const {
    auto after = std::upper_bound(keyframes_.begin(), keyframes_.end(), step,
                                  [](std::uint64_t s, const Keyframe& k) { return s < k.step; });
    return *(after - 1);
}

// The output and service cursors go back with the machine; the console's place in its log follows
// from the read count in the snapshot.
void Recorder::restore_keyframe(const Keyframe& keyframe) {
    machine_.restore(keyframe.snapshot);
    position_ = keyframe.step;
    output_cursor_ = keyframe.output_at;
    service_cursor_ = keyframe.service_at;
}

Stop Recorder::run_slice(RunLimits& slice, std::uint64_t max_steps, bool replay) {
    slice.max_steps = max_steps;
    replaying_ = replay;
    // The outputs of a recorded and of a replayed run, made when first needed.
    if (replay && !check_output_) check_output_ = std::make_unique<CheckOutput>(*this);
    if (!replay && !log_output_)
        log_output_ = std::make_unique<LogOutput>(*this, *machine_.output_);
    machine_.recording_ = this;
    machine_.sink_ = replay ? static_cast<Output*>(check_output_.get()) : log_output_.get();
    Stop stop = machine_.run_unrecorded(slice);
    // Flushed before the sink is taken away and before a keyframe notes output_cursor_, so that
    // the last output counts to this slice.
    machine_.sink_->flush();
    machine_.sink_ = nullptr;
    machine_.recording_ = nullptr;
    position_ += stop.steps;
    if (!replay) end_ = position_;
    return stop;
}

// With keyframes at 0 and 1000, an interval of 1000, position_ 1200 and end_ 1500, this replays to
// 1500, goes on live to 2000, takes a keyframe there and continues in this way until the caller's
// limit or another stop.
Stop Recorder::run(const RunLimits& limits) {
    RunLimits slice = limits;
    slice.recorder = nullptr;
    std::uint64_t left = limits.max_steps;
    std::uint64_t done = 0;
    for (;;) {
        // A slice ends at the next keyframe, and a replay at the end of the
        // history, where the run goes on live.
        const bool replay = position_ < end_;
        const auto next =
            std::upper_bound(keyframes_.begin(), keyframes_.end(), position_,
                             [](std::uint64_t s, const Keyframe& k) { return s < k.step; });
        std::uint64_t until = replay ? end_ : keyframes_.back().step + options_.interval;
        if (next != keyframes_.end()) until = std::min(until, next->step);
        const std::uint64_t n = std::min(left, until - position_);
        Stop stop = run_slice(slice, n, replay);
        done += stop.steps;
        if (left != no_step_limit) left -= stop.steps;
        // A step limit met at `until` with steps left is the slice's own end and not the caller's,
        // so the loop goes on.
        if (stop.reason == StopReason::step_limit && position_ == until && left > 0) {
            if (replay) {
                // A keyframe of the history holds the state from here on:
                // the one the machine was changed to from outside, say.
                if (next != keyframes_.end() && next->step == position_) restore_keyframe(*next);
            } else {
                take_keyframe();
            }
            continue;
        }
        // A stop that falls on the interval's end takes its keyframe here; the next live slice
        // would otherwise start with no instructions to run.
        if (!replay && position_ == keyframes_.back().step + options_.interval) take_keyframe();
        stop.steps = done;
        return stop;
    }
}

bool Recorder::seek(std::uint64_t step) {
    const Machine::RunClaim claim(machine_);
    return claim && go_to(step);
}

// Works under the claim that seek or reverse already holds. False leaves the machine where it is.
bool Recorder::go_to(std::uint64_t step) {
    if (step < first() || step > end_) return false;
    const Keyframe& from = keyframe_before(step);
    // A later keyframe is also a shortcut forward: from 300 to 2500 with one at 2000, the machine
    // jumps to 2000 and replays 500 instructions.
    if (position_ > step || position_ < from.step) restore_keyframe(from);
    if (position_ < step) {
        RunLimits limits;
        limits.interruptible = false;
        limits.recorder = this;
        const std::uint64_t end = end_;
        limits.max_steps = step - position_;
        run(limits);
        end_ = end;
    }
    return true;
}

std::optional<Stop> Recorder::reverse(const RunLimits& limits, const Accept& accept) {
    const Machine::RunClaim claim(machine_);
    if (!claim) return busy_stop();
    const std::uint64_t from = position_;
    RunLimits search = limits;
    search.recorder = nullptr;
    search.interruptible = true;
    const auto interrupted = [&] {
        go_to(from);
        return make_stop(StopReason::interrupted, machine_.state_.pc);
    };
    // Already at the oldest step: nothing lies before it, and the machine stays where it is.
    if (from == first()) return std::nullopt;
    // Each interval back from here is executed again, from its keyframe to
    // where the one after it begins; the last stop found in the most recent
    // interval that has one is the answer.
    auto keyframe = std::upper_bound(keyframes_.begin(), keyframes_.end(), from - 1,
                                     [](std::uint64_t s, const Keyframe& k) { return s < k.step; });
    std::uint64_t interval_end = from;
    // From 2500 with keyframes at 0, 1000 and 2000, the stretches searched are 2000 to 2500, 1000
    // to 2000 and 0 to 1000.
    do {
        --keyframe;
        if (machine_.interrupt_.exchange(false)) return interrupted();
        restore_keyframe(*keyframe);
        std::optional<Stop> found;
        std::uint64_t found_at = 0;
        while (position_ < interval_end) {
            Stop stop = run_slice(search, interval_end - position_, true);
            if (stop.reason == StopReason::interrupted) return interrupted();
            if (stop.reason == StopReason::step_limit || stop.ended()) break;
            // A stop at `from` is where the machine already stood and does not count. A later stop
            // in the stretch replaces an earlier one.
            if (position_ < from && (!accept || accept(stop))) {
                found = stop;
                found_at = position_;
            }
        }
        if (found) {
            // The stretch ran on past the stop, so the machine goes back to it; steps then tells
            // how far back it lies.
            go_to(found_at);
            found->steps = from - found_at;
            return found;
        }
        interval_end = keyframe->step;
    } while (keyframe != keyframes_.begin());
    go_to(first());
    return std::nullopt;
}

// Forgets the recorded future. With keyframes at 0, 1000 and 2000 and position_ 1200, the one at
// 2000 goes, the logs are cut to their cursors and a new keyframe at 1200 holds the changed state.
void Recorder::machine_changed() {
    while (keyframes_.size() > 1 && keyframes_.back().step > position_) {
        memory_used_ -= keyframes_.back().own_bytes;
        keyframes_.pop_back();
    }
    const auto keep_console = static_cast<std::size_t>(machine_.console_reads_ - console_base_);
    if (keep_console < console_log_.size()) {
        memory_used_ -= (console_log_.size() - keep_console) * sizeof(std::int16_t);
        console_log_.resize(keep_console);
    }
    const auto keep_output = static_cast<std::size_t>(output_cursor_ - output_base_);
    if (keep_output < output_log_.size()) {
        memory_used_ -= output_log_.size() - keep_output;
        output_log_.resize(keep_output);
    }
    while (service_base_ + services_.size() > service_cursor_) {
        memory_used_ -= services_.back().bytes();
        services_.pop_back();
    }
    end_ = position_;
    take_keyframe();
}

int Recorder::console_read() {
    const std::uint64_t at = machine_.console_reads_ - console_base_;
    if (replaying_) {
        // A replay takes nothing from the console, so the count moves here, and it does so when
        // the log has no byte left too.
        ++machine_.console_reads_;
        if (at < console_log_.size()) return console_log_[static_cast<std::size_t>(at)];
        diverged_ = true;
        return -1;
    }
    const int byte = machine_.read_console();
    if (byte == console_interrupted) return byte;  // no byte was taken: nothing to replay
    // Sixteen bits hold a negative result as well as the byte values.
    console_log_.push_back(static_cast<std::int16_t>(byte));
    account(sizeof(std::int16_t));
    return byte;
}

bool Recorder::service_send(MachineState& state, std::uint8_t byte) {
    ServiceChannel& channel = *machine_.services_;
    // A replay logs nothing again: the commands were logged when they ran.
    if (!channel.completes(byte) || !touches_files(channel.command_buffer[0]))
        return machine_.send_service_byte(state, byte, !replaying_);
    std::uint8_t* memory = state.memory.get();
    if (replaying_) {
        // Takes the byte into the channel without performing the file service; the record then
        // supplies its effects on memory, pc, labels, the load map and the answer.
        channel.frame(byte);
        const std::uint64_t at = service_cursor_ - service_base_;
        if (at >= services_.size()) {
            diverged_ = true;
            channel.push_response(status::failed);
            return true;
        }
        const ServiceRecord& record = services_[static_cast<std::size_t>(at)];
        ++service_cursor_;
        for (const auto& [address, bytes] : record.writes)
            std::memcpy(memory + address, bytes.data(), bytes.size());
        state.pc = record.pc;
        machine_.labels_.resize(record.labels_before);
        machine_.labels_.insert(machine_.labels_.end(), record.labels.begin(), record.labels.end());
        if (record.loaded) *machine_.loaded_ = *record.loaded;
        for (const char c : record.answer) channel.push_response(static_cast<std::uint8_t>(c));
        if (!record.fatal) return true;
        machine_.service_stop_ = fatal_stop(*record.fatal);
        return false;
    }
    ServiceRecord record;
    // The whole memory is kept to find what the command writes. The buffer is a member, so later
    // commands use it again.
    memory_before_.resize(memory_size);
    std::memcpy(memory_before_.data(), memory, memory_size);
    record.labels_before = machine_.labels_.size();
    const MemoryMap loaded_before = *machine_.loaded_;
    const bool go_on = machine_.send_service_byte(state, byte);
    record.writes = changed_runs(memory_before_.data(), memory);
    record.pc = state.pc;
    record.labels.assign(
        machine_.labels_.begin() +
            static_cast<std::ptrdiff_t>(std::min(record.labels_before, machine_.labels_.size())),
        machine_.labels_.end());
    if (*machine_.loaded_ != loaded_before) record.loaded = *machine_.loaded_;
    record.answer.assign(reinterpret_cast<const char*>(channel.response_buffer),
                         channel.response_write);
    if (!go_on && machine_.service_stop_) record.fatal = machine_.service_stop_->message;
    // Sized before the move below empties the record.
    account(record.bytes());
    services_.push_back(std::move(record));
    ++service_cursor_;
    return go_on;
}

}  // namespace tabrun
