#include "tabrun/machine.hpp"

#include <unistd.h>

#include <new>

#include "services/service_channel.hpp"
#include "tabrun/streams.hpp"

namespace tabrun {

namespace {

// A run whose output has gone for good: a fatal error without a line to print.
Stop output_gone_stop(std::uint16_t pc, std::uint64_t steps = 0) {
    Stop stop = fatal_stop({});
    stop.pc = pc;
    stop.steps = steps;
    return stop;
}

}  // namespace

Machine::Machine()
    : Machine(std::make_unique<FdOutput>(STDOUT_FILENO), std::make_unique<FdInput>(STDIN_FILENO)) {}

Machine::Machine(std::unique_ptr<Output> output, std::unique_ptr<Input> input)
    : Machine(*output, *input) {
    own_output_ = std::move(output);
    own_input_ = std::move(input);
}

Machine::Machine(Output& output, Input& input) : output_(&output), input_(&input) {
    if (!allocate_memory(state_)) throw std::bad_alloc();
    services_ = std::make_unique<ServiceChannel>();
    loaded_ = std::make_unique<MemoryMap>();
    output_->set_gone_flag(&interrupt_);
}

Machine::~Machine() {
    output_->set_gone_flag(nullptr);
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

LoadContext Machine::load_context(MachineState& state) {
    return LoadContext{.state = state,
                       .output = *output_,
                       .files = files_,
                       .loaded = loaded_.get(),
                       .labels = &labels_,
                       .log_include = &services_->options.log_include};
}

// An output gone for good stops the run: OUTA ends it at once, and a traced
// run sees the interrupt request that the output raises.
Stop Machine::run(const RunLimits& limits) {
    if (output_gone()) return output_gone_stop(state_.pc);
    Stop stop = run_processor(state_, *this, limits, &interrupt_);
    if (output_gone() && !stop.ended()) return output_gone_stop(stop.pc, stop.steps);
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

bool Machine::save_binary_image(std::uint16_t start, std::uint16_t length,
                                const std::string& path) {
    return tabrun::save_binary_image(state_, *output_, files_, start, length, path);
}

bool Machine::save_hex_dump(std::uint16_t start, std::uint16_t length, const std::string& path) {
    return tabrun::save_hex_dump(state_, *output_, files_, start, length, path);
}

// Everything printed so far reaches the console before INA waits for a key.
int Machine::console_read() {
    output_->flush();
    if (trace_output_ != nullptr) trace_output_->flush();
    return input_->read_byte();
}

void Machine::console_write(std::uint8_t byte) {
    output_->put(static_cast<char>(byte));
    output_->flush();
}

bool Machine::console_gone() { return output_->gone(); }

bool Machine::service_send(MachineState& state, std::uint8_t byte) {
    LoadContext context = load_context(state);
    service_stop_ = services_->send(context, byte);
    return !service_stop_.has_value();
}

std::uint8_t Machine::service_receive() { return services_->receive(); }

Output& Machine::trace_output() { return trace_output_ != nullptr ? *trace_output_ : *output_; }

}  // namespace tabrun
