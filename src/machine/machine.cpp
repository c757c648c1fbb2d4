/*
 * Ties the processor state, the console streams, the service channel and the labels into one
 * machine that can be loaded, run, saved and restored. The file loaders get a context that lets
 * them write straight into this object, while an assembly result is stored here byte by byte. A
 * run first claims the machine, then goes either to a recorder or directly to the processor loop,
 * which is handed this object for its console and service traffic. The outputs and the input share
 * one interrupt flag, through which a lost output reaches a traced run.
 */
#include "tabrun/machine.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

#include "services/service_channel.hpp"
#include "tabrun/assembler.hpp"
#include "tabrun/files.hpp"
#include "tabrun/recorder.hpp"
#include "tabrun/streams.hpp"

namespace tabrun {

Machine::Machine()
    : Machine(std::make_unique<FdOutput>(STDOUT_FILENO), std::make_unique<FdInput>(STDIN_FILENO)) {}

Machine::Machine(std::unique_ptr<Output> output, std::unique_ptr<Input> input)
    : Machine(*output, *input) {
    // The delegated constructor has already stored the addresses of both streams. Moving the
    // pointers moves only the ownership, so those addresses stay valid.
    own_output_ = std::move(output);
    own_input_ = std::move(input);
}

Machine::Machine(Output& output, Input& input) : output_(&output), input_(&input) {
    if (!allocate_memory(state_)) throw std::bad_alloc();
    services_ = std::make_unique<ServiceChannel>();
    loaded_ = std::make_unique<MemoryMap>();
    output_->set_gone_flag(&interrupt_);
    input_->set_interrupt_flag(&interrupt_);
}

Machine::~Machine() {
    // A stream passed in by reference may outlive the machine, so none may keep a pointer to
    // interrupt_. For the same reason a trace output must still exist here, or have been taken off
    // with set_trace_output(nullptr).
    output_->set_gone_flag(nullptr);
    input_->set_interrupt_flag(nullptr);
    if (trace_output_ != nullptr) trace_output_->set_gone_flag(nullptr);
    output_->flush();
}

void Machine::set_trace_output(Output* output) {
    if (trace_output_ != nullptr) trace_output_->set_gone_flag(nullptr);
    trace_output_ = output;
    if (trace_output_ != nullptr) trace_output_->set_gone_flag(&interrupt_);
}

bool Machine::output_gone() const {
    return output_->gone() || (trace_output_ != nullptr && trace_output_->gone());
}

ServiceOptions& Machine::service_options() { return services_->options; }

void Machine::reset() {
    // The memory block is taken out first because assigning a fresh MachineState would free it. It
    // is zeroed and put back, so a reset allocates no new memory for the processor.
    std::unique_ptr<std::uint8_t[]> memory = std::move(state_.memory);
    std::fill_n(memory.get(), memory_size, std::uint8_t{0});
    state_ = MachineState{};
    state_.memory = std::move(memory);
    // The options are the caller's settings and not state of the run, so they are carried over the
    // replacement of the channel.
    ServiceOptions options = std::move(services_->options);
    *services_ = ServiceChannel{};
    services_->options = std::move(options);
    loaded_->reset();
    labels_.clear();
    label_index_ = LabelIndex();
    indexed_labels_ = 0;
    service_stop_.reset();
    console_reads_ = 0;
    source_lines_ = DebugInfo();
}

// The state is a parameter because a service byte comes with the state that the processor passes
// in, while the load methods pass state_. Labels, load map and source lines are handed over by
// address, so a load records directly into the machine and the context must not outlive it.
LoadContext Machine::load_context(MachineState& state) {
    return LoadContext{.state = state,
                       .output = out(),
                       .files = files_,
                       .loaded = loaded_.get(),
                       .labels = &labels_,
                       .log_include = &services_->options.log_include,
                       .source_lines = &source_lines_};
}

Snapshot Machine::snapshot() const {
    Snapshot snapshot;
    take_snapshot(snapshot, state_, *services_, labels_, *loaded_, console_reads_);
    return snapshot;
}

void Machine::restore(const Snapshot& snapshot) {
    // The registers are copied one by one, since state_ owns its memory block and has to keep it;
    // copy_memory then fills that block in place.
    const MachineState& from = snapshot.processor;
    state_.pc = from.pc, state_.dp = from.dp, state_.trace_flags = from.trace_flags;
    state_.p = from.p, state_.q = from.q, state_.r = from.r, state_.case_count = from.case_count;
    state_.carry = from.carry, state_.zero = from.zero;
    std::memcpy(state_.iram, from.iram, iram_size);
    snapshot.copy_memory(state_.memory.get());
    static_cast<ServiceChannelState&>(*services_) = snapshot.services;
    // Neither a fatal stop left in the channel nor one held in service_stop_ belongs to the
    // restored state, so both are dropped.
    services_->fatal.reset();
    labels_ = snapshot.labels;
    *loaded_ = snapshot.loaded;
    console_reads_ = snapshot.console_reads;
    service_stop_.reset();
}

// Returns an empty string on success and the error text otherwise, as load_state does.
std::string Machine::save_state(const std::string& path) const {
    switch (files_.save(path, write_snapshot(snapshot()))) {
        case FileAccess::SaveStatus::saved:
            return {};
        case FileAccess::SaveStatus::cannot_create:
            return "cannot create '" + path + "'";
        case FileAccess::SaveStatus::write_error:
            break;
    }
    return "write error on '" + path + "'";
}

std::string Machine::load_state(const std::string& path) {
    // Far more than any snapshot needs; a larger file is not one.
    constexpr std::size_t limit = std::size_t{64} << 20;
    std::string bytes;
    switch (files_.read(path, limit, true, bytes)) {
        case FileAccess::ReadStatus::done:
            break;
        case FileAccess::ReadStatus::cannot_open:
            return "cannot open '" + path + "'";
        case FileAccess::ReadStatus::read_error:
            return "cannot read '" + path + "'";
        case FileAccess::ReadStatus::too_large:
            return "'" + path + "': not a snapshot file";
    }
    // The whole file is parsed before restore() touches anything, so a file that cannot be read or
    // parsed leaves the machine as it was.
    SnapshotRead read = read_snapshot(bytes);
    if (!read.snapshot) return "'" + path + "': " + read.error;
    restore(*read.snapshot);
    return {};
}

// An output gone for good stops the run: OUTA ends it at once, and a traced
// run sees the interrupt request that the output raises.
Stop Machine::run(const RunLimits& limits) {
    const RunClaim claim(*this);
    if (!claim) return busy_stop();
    return run_claimed(limits);
}

Stop Machine::run_claimed(const RunLimits& limits) {
    if (limits.recorder != nullptr) return limits.recorder->run(limits);
    return run_unrecorded(limits);
}

Stop Machine::run_unrecorded(const RunLimits& limits) {
    // With the output already gone, no instruction is executed and pc stays where it is.
    if (output_gone()) return make_stop(StopReason::output_lost, state_.pc);
    // The machine's hooks serve a run that names none, and keep the maps of
    // its watches from one run to the next.
    Stop stop = run_processor(state_, *this, limits, &interrupt_, &hooks_);
    // An INA whose wait was interrupted has used the request.
    if (stop.reason == StopReason::interrupted) interrupt_.store(false);
    // The loss of the output replaces a stop that has not ended the program, such as an interrupt
    // that the output itself raised; the step count is kept.
    if (output_gone() && !stop.ended()) {
        return make_stop(StopReason::output_lost, stop.pc, stop.steps);
    }
    // The processor knows only that a service byte failed. The text of the reason was left in
    // service_stop_ by send_service_byte and is moved into the stop here, once.
    if (stop.reason == StopReason::fatal_error && service_stop_) {
        stop.message = std::move(service_stop_->message);
        service_stop_.reset();
    }
    return stop;
}

Stop Machine::step() {
    RunLimits limits;
    limits.max_steps = 1;
    return run(limits);
}

// A run_until or a call whose caller gives no breakpoints stops at its one
// address through the map that the machine keeps for it, set and cleared
// again at that address alone: no run allocates and clears a map of 64 KiB.
// The map is lent only under the run's claim on the machine.
template <class Run>
Stop Machine::stop_at(std::uint16_t address, RunLimits& limits, const Run& run) {
    // `run` must read this same `limits` object, as the lambdas of the callers do by reference;
    // otherwise the address set below would not stop it.
    const bool lend = limits.breakpoints.empty();
    if (lend) std::swap(limits.breakpoints, stop_at_);
    limits.breakpoints.set(address);
    Stop stop = run();
    if (lend) {
        limits.breakpoints.clear(address);
        std::swap(limits.breakpoints, stop_at_);
    }
    return stop;
}

Stop Machine::run_until(std::uint16_t address, RunLimits limits) {
    const RunClaim claim(*this);
    if (!claim) return busy_stop();
    // run_claimed and not run, which would try to claim the machine a second time.
    return stop_at(address, limits, [&] { return run_claimed(limits); });
}

Stop Machine::run_until(std::string_view label, RunLimits limits) {
    // An unknown label throws std::invalid_argument here, before the machine is claimed or
    // changed.
    return run_until(address_of(label), std::move(limits));
}

// The return address is the highest address that no load has stored and no
// breakpoint holds, so that neither code of the program nor a stop the
// caller asked for can be taken for the return.
Stop Machine::call(std::uint16_t target, RunLimits limits) {
    const RunClaim claim(*this);
    if (!claim) return busy_stop();
    // The search goes down from the top of memory and ends at address 0 if everything above it is
    // taken.
    std::uint32_t back = memory_size - 1;
    while (back > 0 && ((*loaded_)[back] || limits.breakpoints.contains(back))) --back;
    const auto return_address = static_cast<std::uint16_t>(back);
    const std::uint16_t pc_before = state_.pc;
    const std::uint8_t r_before = state_.r;
    // The high byte is pushed first, so the low byte lies at the lower address. With r at 0x80 and
    // a return address of 0x1234, iram[0x7f] gets 0x12, iram[0x7e] gets 0x34, and r ends at 0x7e.
    state_.iram[--state_.r] = static_cast<std::uint8_t>(return_address >> 8);
    state_.iram[--state_.r] = static_cast<std::uint8_t>(return_address);
    state_.pc = target;
    Stop stop = stop_at(return_address, limits, [&] { return run_claimed(limits); });
    // Reaching the address counts as a return only if r is back at its value from before the push.
    // Otherwise the breakpoint stop is passed on, and pc and r stay where the run ended, as they
    // do for every other stop.
    if (stop.reason == StopReason::breakpoint && stop.pc == return_address &&
        state_.r == r_before) {
        state_.pc = pc_before;
        stop = make_stop(StopReason::returned, pc_before, stop.steps);
    }
    return stop;
}

Stop Machine::call(std::string_view label, RunLimits limits) {
    return call(address_of(label), std::move(limits));
}

const LabelIndex& Machine::label_index() const {
    // The index is built at a lookup and not at a load, so several loads in a row cost one
    // rebuild.
    if (indexed_labels_ != labels_.size()) {
        label_index_ = LabelIndex(labels_);
        indexed_labels_ = labels_.size();
    }
    return label_index_;
}

std::optional<std::uint16_t> Machine::label(std::string_view name) const {
    return label_index().find(name);
}

std::string Machine::symbol(std::uint16_t address) const { return label_index().describe(address); }

std::uint16_t Machine::address_of(std::string_view label) const {
    const std::optional<std::uint16_t> value = this->label(label);
    if (!value) throw std::invalid_argument("no label \"" + std::string(label) + "\"");
    return *value;
}

LoadResult Machine::load_core_image(std::uint16_t address, const std::string& path, bool verbose,
                                    const FileAccess* named) {
    LoadContext context = load_context(state_);
    context.named_files = named;
    return tabrun::load_core_image(context, address, path, verbose);
}

LoadResult Machine::load_hex_source(const std::string& path, bool verbose,
                                    const FileAccess* named) {
    LoadContext context = load_context(state_);
    context.named_files = named;
    return tabrun::load_hex_source(context, path, verbose);
}

LoadResult Machine::load_assembly(const AssemblyResult& result) {
    LoadResult loaded;
    // A failed assembly changes nothing in the machine.
    if (!result.ok()) return loaded;
    for (const Section& section : result.sections) {
        std::uint16_t address = section.address;
        for (const std::uint8_t byte : section.bytes) {
            state_.memory[address] = byte;
            loaded_->set(address);
            // The address has 16 bits and wraps: the byte after 0xFFFF goes to 0x0000. Each byte
            // is also marked in loaded_, which keeps call() from choosing its address for the
            // return.
            ++address;
        }
        loaded.bytes += section.bytes.size();
    }
    // The labels that the hex output defines: global ones, not constants.
    for (const DebugSymbol& s : result.debug.symbols) {
        if (s.kind == SymbolKind::constant || !s.scope.empty()) continue;
        labels_.push_back(SymbolEntry{s.name, static_cast<std::uint16_t>(s.value)});
    }
    // Without a start address in the result, pc keeps its value.
    if (result.debug.exec) state_.pc = *result.debug.exec;
    append_debug_info(source_lines_, result.debug);
    loaded.loaded = true;
    return loaded;
}

bool Machine::save_binary_image(std::uint16_t start, std::uint16_t length,
                                const std::string& path) {
    return tabrun::save_binary_image(state_, *output_, files_, start, length, path);
}

bool Machine::save_hex_dump(std::uint16_t start, std::uint16_t length, const std::string& path) {
    return tabrun::save_hex_dump(state_, *output_, files_, start, length, path);
}

// Everything printed so far reaches the console before INA waits for a key.
int Machine::console_read() {
    // An active recording gets the request first; read_console is the same read without that
    // detour.
    if (recording_ != nullptr) return recording_->console_read();
    return read_console();
}

int Machine::read_console() {
    out().flush();
    if (trace_output_ != nullptr) trace_output_->flush();
    const int c = input_->read_byte();
    // An interrupted wait took no byte: it is no read.
    if (c == Input::interrupted) return console_interrupted;
    // The count is part of a snapshot, so it has to match the bytes really taken from the input.
    ++console_reads_;
    return c;
}

void Machine::console_write(std::uint8_t byte) {
    Output& to = out();
    to.put(static_cast<char>(byte));
    to.flush();
}

// Asks about the console output alone, whereas output_gone() also covers the trace output.
bool Machine::console_gone() { return output_->gone(); }

bool Machine::service_send(MachineState& state, std::uint8_t byte) {
    if (recording_ != nullptr) return recording_->service_send(state, byte);
    return send_service_byte(state, byte);
}

bool Machine::send_service_byte(MachineState& state, std::uint8_t byte, bool log) {
    LoadContext context = load_context(state);
    // Assigned for each byte, so a byte that succeeds clears an earlier stop. A false result tells
    // the caller that the service failed, and the reason waits in service_stop_ for
    // run_unrecorded.
    service_stop_ = services_->send(context, byte, log);
    return !service_stop_.has_value();
}

std::uint8_t Machine::service_receive() { return services_->receive(); }

// Without a separate trace output, the trace shares the stream of the program's own output.
Output& Machine::trace_output() { return trace_output_ != nullptr ? *trace_output_ : out(); }

}  // namespace tabrun
